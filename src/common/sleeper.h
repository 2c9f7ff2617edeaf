#pragma once
// Every fixed pause of the program goes through one process-wide sleeper, so tests can
// replace it with one that records the pauses and returns at once.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvo {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

class RealSleeper final : public Sleeper {
public:
    void Sleep(std::chrono::milliseconds duration) override;
};

// Returns at once and remembers every pause asked for.
class RecordingSleeper final : public Sleeper {
public:
    void Sleep(std::chrono::milliseconds duration) override;
    std::vector<std::chrono::milliseconds> Pauses() const;
    std::chrono::milliseconds Total() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
};

// The sleeper in force; the real one unless a test installed another.
Sleeper& CurrentSleeper();
void SetSleeper(std::shared_ptr<Sleeper> sleeper);  // nullptr restores the real one

inline void Pause(std::chrono::milliseconds duration) { CurrentSleeper().Sleep(duration); }

}  // namespace zelvo
