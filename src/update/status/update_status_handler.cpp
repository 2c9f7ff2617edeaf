/*
 * Turns progress values into text and builds the handler that carries the engine's four callbacks.
 */
#include "update/status/update_status_handler.h"

#include "common/errors.h"
#include "common/record_text.h"

namespace zelvo {

const char* ToString(UpdateStepKind kind) {
    switch (kind) {
        case UpdateStepKind::Download: return "Download";
        case UpdateStepKind::Verify: return "Verify";
        case UpdateStepKind::Install: return "Install";
        case UpdateStepKind::PostInstall: return "PostInstall";
        case UpdateStepKind::Complete: return "Complete";
    }
    // Reached only by a value outside the enumerators, such as a cast 7.
    return "Unknown";
}

// The percentage is computed on the spot: 50 of 200 bytes gives 25, while 50 of an unknown total
// (-1) gives -5000.
std::string ToString(const DownloadProgressArgs& v) {
    return RecordText("DownloadProgressArgs")
        .Add("BytesReceived", v.BytesReceived)
        .Add("TotalBytes", v.TotalBytes)
        .Add("PercentComplete", v.PercentComplete())
        .Str();
}

std::string ToString(const DownloadProgressWithNameArgs& v) {
    return RecordText("DownloadProgressWithNameArgs")
        .Add("name", v.name)
        .Add("BytesReceived", v.BytesReceived)
        .Add("TotalBytes", v.TotalBytes)
        .Add("hasError", v.hasError)
        .Add("PercentComplete", v.PercentComplete())
        .Str();
}

std::string ToString(const UnpackWithNameArgs& v) {
    return RecordText("UnpackWithNameArgs").Add("name", v.name).Add("isCompleted", v.isCompleted).Str();
}

std::string ToString(const GenericWithNameArgs& v) {
    return RecordText("GenericWithNameArgs")
        .Add("name", v.name)
        .Add("title", v.title)
        .Add("isCompleted", v.isCompleted)
        .Str();
}

UpdateStatusHandler::UpdateStatusHandler(DownloadAction downloadAction, UnpackAction unpackActions,
                                         GenericAction genericActions, StepAction stepAction) {
    // Checked before anything is stored, so a constructed handler has four callable actions.
    if (!downloadAction || !unpackActions || !genericActions || !stepAction)
        throw InvalidOperationError("UpdateStatusHandler needs all four callbacks");
    // Each construction allocates new callback objects, so two handlers built from the same
    // lambdas compare unequal while copies of one compare equal. A moved-from handler holds null
    // pointers, and its accessors must not be called.
    download_ = std::make_shared<const DownloadAction>(std::move(downloadAction));
    unpack_ = std::make_shared<const UnpackAction>(std::move(unpackActions));
    generic_ = std::make_shared<const GenericAction>(std::move(genericActions));
    step_ = std::make_shared<const StepAction>(std::move(stepAction));
}

}  // namespace zelvo
