#pragma once
// What the installation window's rows do on each of the run's events, for any store of rows:
// the Qt view model and the toolkit-free rows of the native window follow the same rules.
// UI thread only.
#include <cstdint>
#include <set>
#include <string>

#include "update/status/update_status_handler.h"

namespace zelvo::ui {

// The rows' own operations; the rules above them live in RowEvents.
class RowStore {
public:
    // Creates the row of a download or updates it.
    virtual void UpdateProgress(const std::string& key, const std::string& title, double progress,
                                const DownloadProgressWithNameArgs& args) = 0;
    // Adds an indeterminate row unless `key` already has one.
    virtual void CreateIntermediate(const std::string& key, const std::string& title) = 0;
    // Removes the first row of `key`, if any.
    virtual void CompleteD(const std::string& key) = 0;
    virtual void SetHasVisibleDownloadBytes(bool value) = 0;

    virtual ~RowStore() = default;
};

class RowEvents {
public:
    explicit RowEvents(RowStore& rows) : rows_(rows) {}

    void OnDownloadStatus(const DownloadProgressWithNameArgs& args);
    void OnUnpackStatus(const UnpackWithNameArgs& args);
    void OnGenericStatus(const GenericWithNameArgs& args);
    void OnKindChangedStatus(UpdateStepKind kind);

    // The keys whose rows a change of step kind closes: downloads and generic activities, not
    // unpacking (its rows close themselves).
    const std::set<std::string>& AllKeys() const { return allKeys_; }

private:
    RowStore& rows_;
    std::set<std::string> allKeys_;
};

}  // namespace zelvo::ui
