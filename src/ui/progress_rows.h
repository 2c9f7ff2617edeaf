#pragma once
// The installation window's state without any UI toolkit: one row per activity and the
// downloaded-bytes counter, changed through RowEvents exactly as the Qt view model is. A native
// window draws it. Touched on the UI thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/row_events.h"

namespace zelvo::ui {

struct ProgressRow {
    std::string key;
    std::string title;
    bool isIntermediate = false;
    double progress = 0;     // as reported; may be negative, infinite or NaN
    double barValue = 0;     // the bar: the last finite progress, kept within 0..100
    std::string progressText;
    std::int64_t currentDownloadedBytes = 0;
};

class ProgressRows final : public RowStore {
public:
    void UpdateProgress(const std::string& key, const std::string& title, double progress,
                        const DownloadProgressWithNameArgs& args) override;
    void CreateIntermediate(const std::string& key, const std::string& title) override;
    void CompleteD(const std::string& key) override;
    void SetHasVisibleDownloadBytes(bool value) override { hasVisibleDownloadBytes_ = value; }

    const std::vector<ProgressRow>& Rows() const { return rows_; }
    bool HasVisibleDownloadBytes() const { return hasVisibleDownloadBytes_; }
    std::int64_t TotalBytes() const { return totalBytes_; }
    // "<sum of the rows' bytes> of <TotalBytes>".
    std::string DownloadedBytes() const;
    bool HasIndeterminateRow() const;

private:
    ProgressRow* Find(const std::string& key);

    std::vector<ProgressRow> rows_;
    std::int64_t totalBytes_ = 0;
    bool hasVisibleDownloadBytes_ = false;
};

}  // namespace zelvo::ui
