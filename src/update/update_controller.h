#pragma once
// One run of the program, headless: fetches the bootstrap document and the channel's release
// manifest (their requests together where what the last start accepted allows:
// documents/prefetch_plan.h), makes the launch decision into one value (RunInputs), runs the
// full or launcher-only update over that value with its pauses, reporting through the status
// handler, and returns what the program is to do next. Never touches a UI toolkit: the window, when there
// is one, only supplies the handler.
#include <memory>
#include <string>

#include "documents/document_prefetch.h"
#include "platform/process.h"
#include "update/installed_record.h"
#include "update/release_sweep.h"
#include "update/replay_guard.h"
#include "update/run_inputs.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

struct RunOutcome {
    enum class Kind {
        StartClient,      // start the chat client with `startInfo`
        ReplaceLauncher,  // a newer launcher was staged: hand over to the replacement script
        Failed,           // `failure` holds the full text for the crash box
        Cancelled,        // the user closed the window: end without a box
    };
    Kind kind = Kind::Failed;
    platform::ShellStartInfo startInfo;
    std::string failure;
    // What the installation keeps once the client has started (AfterClientStart); nothing is
    // swept while a launcher replacement waits for this process.
    KeptReleases kept;
};

class UpdateController {
public:
    explicit UpdateController(const UpdateContext& ctx);

    // Fetches both documents and answers the launch questions over `installed`, the record as
    // the start read it under the installation lock. A release is planned only when a full
    // update is needed. Throws on any failure (the caller shows it in the crash box, unlogged).
    RunInputs Decide(InstalledRecord installed);

    // The update `inputs` decided: one second's pause, the flow with its events to `status`,
    // another second's pause. Failures are logged and returned, not thrown. On any thread.
    // A package that answers 404 (a publish meanwhile removed the release) makes it read the
    // release manifest once more: a newer release there is installed in the same run.
    RunOutcome Run(const RunInputs& inputs, const UpdateStatusHandler& status);

    // What waits until the client has started, so that it never delays it: a desktop integration
    // to complete (`inputs`), then the sweep of releases `kept` does not name. Never throws.
    void AfterClientStart(const RunInputs& inputs, const KeptReleases& kept);

private:
    // The flow of `inputs`; the failure thrown is the run's.
    bool RunFlow(const RunInputs& inputs, const UpdateStatusHandler& status);
    // After a package answered 404: the inputs of the release the host serves now, when that is
    // another release than `inputs` plans; nothing otherwise.
    std::optional<RunInputs> NewerRelease(const RunInputs& inputs);

    const UpdateContext& ctx_;
    ReplayGuard guard_;
    std::unique_ptr<DocumentPrefetch> prefetch_;  // the documents' requests of the last decision
};

}  // namespace zelvo
