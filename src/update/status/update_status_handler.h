#pragma once
// The progress vocabulary between the update engine and whoever shows it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvo {

enum class UpdateStepKind : std::int32_t { Download = 0, Verify = 1, Install = 2, PostInstall = 3, Complete = 4 };

const char* ToString(UpdateStepKind kind);

// Byte counts are whole numbers; TotalBytes is -1 when the length is unknown. The percentage
// is worked out in floating point, so an unknown or zero total gives a negative, infinite or
// not-a-number value rather than undefined behaviour.
inline double Percent(std::int64_t received, std::int64_t total) {
    return static_cast<double>(received) / static_cast<double>(total) * 100;
}

struct DownloadProgressArgs {
    std::int64_t BytesReceived = 0;
    std::int64_t TotalBytes = 0;
    double PercentComplete() const { return Percent(BytesReceived, TotalBytes); }
    bool operator==(const DownloadProgressArgs&) const = default;
};

struct DownloadProgressWithNameArgs {
    std::optional<std::string> name;
    std::int64_t BytesReceived = 0;
    std::int64_t TotalBytes = 0;
    bool hasError = false;
    double PercentComplete() const { return Percent(BytesReceived, TotalBytes); }
    bool operator==(const DownloadProgressWithNameArgs&) const = default;
};

struct UnpackWithNameArgs {
    std::optional<std::string> name;
    bool isCompleted = false;
    bool operator==(const UnpackWithNameArgs&) const = default;
};

struct GenericWithNameArgs {
    std::optional<std::string> name;
    std::optional<std::string> title;
    bool isCompleted = false;
    bool operator==(const GenericWithNameArgs&) const = default;
};

std::string ToString(const DownloadProgressArgs& v);
std::string ToString(const DownloadProgressWithNameArgs& v);
std::string ToString(const UnpackWithNameArgs& v);
std::string ToString(const GenericWithNameArgs& v);

// Four callbacks, fixed at construction. Two handlers are equal when they hold the same
// callback objects (shared, so copies of a handler compare equal).
class UpdateStatusHandler {
public:
    using DownloadAction = std::function<void(const DownloadProgressWithNameArgs&)>;
    using UnpackAction = std::function<void(const UnpackWithNameArgs&)>;
    using GenericAction = std::function<void(const GenericWithNameArgs&)>;
    using StepAction = std::function<void(UpdateStepKind)>;

    // Throws InvalidOperationError when a callback is empty.
    UpdateStatusHandler(DownloadAction downloadAction, UnpackAction unpackActions,
                        GenericAction genericActions, StepAction stepAction);

    const DownloadAction& downloadAction() const { return *download_; }
    const UnpackAction& unpackActions() const { return *unpack_; }
    const GenericAction& genericActions() const { return *generic_; }
    const StepAction& stepAction() const { return *step_; }

    bool operator==(const UpdateStatusHandler& o) const {
        return download_ == o.download_ && unpack_ == o.unpack_ && generic_ == o.generic_ && step_ == o.step_;
    }

private:
    std::shared_ptr<const DownloadAction> download_;
    std::shared_ptr<const UnpackAction> unpack_;
    std::shared_ptr<const GenericAction> generic_;
    std::shared_ptr<const StepAction> step_;
};

}  // namespace zelvo
