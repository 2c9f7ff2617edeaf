#pragma once
// Whoever shows an update run (the installation window, a test) observes it through this
// interface. Calls come from the run's threads, in the order the events happened for each
// activity; an observer hands them to its own thread as it needs.
#include "update/status/update_status_handler.h"

namespace zelvo {

class UpdateObserver {
public:
    virtual ~UpdateObserver() = default;
    virtual void OnDownload(const DownloadProgressWithNameArgs& args) = 0;
    virtual void OnUnpack(const UnpackWithNameArgs& args) = 0;
    virtual void OnGeneric(const GenericWithNameArgs& args) = 0;
    virtual void OnStep(UpdateStepKind kind) = 0;
};

// The engine's four callbacks, each forwarding to `observer` (which must outlive the handler).
inline UpdateStatusHandler HandlerFor(UpdateObserver& observer) {
    return UpdateStatusHandler([&observer](const DownloadProgressWithNameArgs& a) { observer.OnDownload(a); },
                               [&observer](const UnpackWithNameArgs& a) { observer.OnUnpack(a); },
                               [&observer](const GenericWithNameArgs& a) { observer.OnGeneric(a); },
                               [&observer](UpdateStepKind k) { observer.OnStep(k); });
}

}  // namespace zelvo
