#include "ui/progress_rows.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ui/string_ex.h"

namespace zelvo::ui {
namespace {

void SetBar(ProgressRow& row, double progress) {
    row.progress = progress;
    if (std::isfinite(progress)) row.barValue = std::clamp(progress, 0.0, 100.0);
}

}  // namespace

void ProgressRows::OnDownloadStatus(const DownloadProgressWithNameArgs& args) {
    const std::string key = args.name.value_or("");
    allKeys_.insert(key);
    // A 0-of-0 report restarts a row between two download attempts: 0 rather than NaN.
    UpdateProgress(key, args.TotalBytes == 0 ? 0.0 : args.PercentComplete(), args);
}

void ProgressRows::OnUnpackStatus(const UnpackWithNameArgs& args) {
    const std::string key = args.name.value_or("");
    if (args.isCompleted) {
        allKeys_.erase(key);
        CompleteD(key);
    } else {
        CreateIntermediate(key, "Unpacking '" + key + "' and verify...");
    }
}

void ProgressRows::OnGenericStatus(const GenericWithNameArgs& args) {
    const std::string key = args.name.value_or("");
    if (args.isCompleted) {
        allKeys_.erase(key);
        CompleteD(key);
    } else {
        allKeys_.insert(key);
        CreateIntermediate(key, args.title.value_or(""));
    }
}

void ProgressRows::OnKindChangedStatus(UpdateStepKind kind) {
    for (const std::string& key : allKeys_) CompleteD(key);
    hasVisibleDownloadBytes_ = kind == UpdateStepKind::Download;
}

std::string ProgressRows::DownloadedBytes() const {
    std::int64_t downloaded = 0;
    for (const ProgressRow& row : rows_) downloaded += row.currentDownloadedBytes;
    return StringEx::FormatBytes(static_cast<double>(downloaded)) + " of " +
           StringEx::FormatBytes(static_cast<double>(totalBytes_));
}

bool ProgressRows::HasIndeterminateRow() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const ProgressRow& r) { return r.isIntermediate; });
}

ProgressRow* ProgressRows::Find(const std::string& key) {
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const ProgressRow& r) { return r.key == key; });
    return it == rows_.end() ? nullptr : &*it;
}

void ProgressRows::UpdateProgress(const std::string& key, double progress, const DownloadProgressWithNameArgs& args) {
    if (ProgressRow* row = Find(key)) {
        row->title = key;
        SetBar(*row, progress);
        row->progressText = fmt::format("{:.3f}%", progress);
        row->currentDownloadedBytes = args.BytesReceived;
        return;
    }
    // A new row counts its total but shows nothing received yet, whatever the report says.
    totalBytes_ += args.TotalBytes;
    ProgressRow row{.key = key, .title = key, .progressText = "0%"};
    SetBar(row, progress);
    rows_.push_back(std::move(row));
}

void ProgressRows::CreateIntermediate(const std::string& key, const std::string& title) {
    if (Find(key)) return;
    rows_.push_back(ProgressRow{.key = key, .title = title, .isIntermediate = true, .progressText = "..."});
}

void ProgressRows::CompleteD(const std::string& key) {
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const ProgressRow& r) { return r.key == key; });
    if (it != rows_.end()) rows_.erase(it);
}

}  // namespace zelvo::ui
