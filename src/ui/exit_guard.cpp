#include "ui/exit_guard.h"

#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>

namespace zelvo {
namespace {

std::atomic<QThread*> uiThread{nullptr};
std::atomic<bool> parked{false};

void ParkUiThread() {
    QThread* ui = uiThread.load();
    if (!ui || QThread::currentThread() == ui || parked.exchange(true)) return;
    auto done = std::make_shared<std::promise<void>>();
    auto ready = done->get_future();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done] {
            done->set_value();
            for (;;) pause();  // until the exiting thread ends the process
        },
        Qt::QueuedConnection);
    // A UI thread whose loop has already ended never takes the job: exit without it.
    ready.wait_for(std::chrono::seconds(5));
}

}  // namespace

void SetUiThreadForExit() { uiThread = QThread::currentThread(); }

void ArmExitGuard() {
    if (uiThread.load()) std::atexit(ParkUiThread);
}

}  // namespace zelvo
