/*
 * Translates each status event into operations on the row store, using the event's name as row
 * key; keys noted by earlier events let a step change close their rows.
 */
#include "ui/row_events.h"

namespace zelvo::ui {

void RowEvents::OnDownloadStatus(const DownloadProgressWithNameArgs& args) {
    // Events without a name share one key, hence one row.
    const std::string key = args.name.value_or("");
    allKeys_.insert(key);
    // A 0-of-0 report restarts a row between two download attempts: 0 rather than NaN.
    rows_.UpdateProgress(key, key, args.TotalBytes == 0 ? 0.0 : args.PercentComplete(), args);
}

void RowEvents::OnUnpackStatus(const UnpackWithNameArgs& args) {
    const std::string key = args.name.value_or("");
    if (args.isCompleted) {
        allKeys_.erase(key);
        rows_.CompleteD(key);
    } else {
        // Adds nothing while the download's row still holds this key.
        rows_.CreateIntermediate(key, "Unpacking '" + key + "' and verify...");
    }
}

void RowEvents::OnGenericStatus(const GenericWithNameArgs& args) {
    const std::string key = args.name.value_or("");
    if (args.isCompleted) {
        allKeys_.erase(key);
        rows_.CompleteD(key);
    } else {
        // Noted so that a step change closes the row even if no completion arrives.
        allKeys_.insert(key);
        rows_.CreateIntermediate(key, args.title.value_or(""));
    }
}

void RowEvents::OnKindChangedStatus(UpdateStepKind kind) {
    for (const std::string& key : allKeys_) rows_.CompleteD(key);
    rows_.SetHasVisibleDownloadBytes(kind == UpdateStepKind::Download);
}

}  // namespace zelvo::ui
