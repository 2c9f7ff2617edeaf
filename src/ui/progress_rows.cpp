/*
 * Keeps the rows as plain values in a vector and changes them by key. There are no change signals:
 * a drawer reads the current state through the const accessors, and the byte text is computed on
 * each call.
 */
#include "ui/progress_rows.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ui/string_ex.h"

namespace zelvo::ui {
namespace {

// The bar is clamped, so 150 gives 100 and -5 gives 0. Infinity and not-a-number leave it where it
// was, while progress still takes the raw value.
void SetBar(ProgressRow& row, double progress) {
    row.progress = progress;
    if (std::isfinite(progress)) row.barValue = std::clamp(progress, 0.0, 100.0);
}

}  // namespace

std::string ProgressRows::DownloadedBytes() const {
    std::int64_t downloaded = 0;
    for (const ProgressRow& row : rows_) downloaded += row.currentDownloadedBytes;
    return StringEx::FormatBytes(static_cast<double>(downloaded)) + " of " +
           StringEx::FormatBytes(static_cast<double>(totalBytes_));
}

bool ProgressRows::HasIndeterminateRow() const {
    return std::any_of(rows_.begin(), rows_.end(), [](const ProgressRow& r) { return r.isIntermediate; });
}

// The pointer leads into the vector and is valid until a row is added or removed.
ProgressRow* ProgressRows::Find(const std::string& key) {
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const ProgressRow& r) { return r.key == key; });
    return it == rows_.end() ? nullptr : &*it;
}

void ProgressRows::UpdateProgress(const std::string& key, const std::string& title, double progress,
                                  const DownloadProgressWithNameArgs& args) {
    if (ProgressRow* row = Find(key)) {
        row->title = title;
        SetBar(*row, progress);
        row->progressText = fmt::format("{:.3f}%", progress);
        row->currentDownloadedBytes = args.BytesReceived;
        return;
    }
    // A new row counts its total but shows nothing received yet, whatever the report says.
    totalBytes_ += args.TotalBytes;
    ProgressRow row{.key = key, .title = title, .progressText = "0%"};
    SetBar(row, progress);
    rows_.push_back(std::move(row));
}

void ProgressRows::CreateIntermediate(const std::string& key, const std::string& title) {
    if (Find(key)) return;
    rows_.push_back(ProgressRow{.key = key, .title = title, .isIntermediate = true, .progressText = "..."});
}

void ProgressRows::CompleteD(const std::string& key) {
    // Rows are contiguous, so the pointer's distance from the first one is the index to erase: the
    // third row gives 2.
    if (ProgressRow* row = Find(key)) rows_.erase(rows_.begin() + (row - rows_.data()));
}

}  // namespace zelvo::ui
