#include "ui/ui_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <exception>
#include <future>

namespace zelvo {
namespace {

const QEvent::Type kInvokeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Carries the work and releases the waiting caller when it has run, or when the event is
// dropped unrun (its receiver is gone or the event loop has ended).
class InvokeEvent final : public QEvent {
public:
    explicit InvokeEvent(std::function<void()> work) : QEvent(kInvokeEvent), work_(std::move(work)) {}
    ~InvokeEvent() override {
        if (!done_) done_ = (promise_.set_value(), true);
    }

    std::future<void> Result() { return promise_.get_future(); }

    void Run() {
        try {
            work_();
            promise_.set_value();
        } catch (...) {
            promise_.set_exception(std::current_exception());
        }
        done_ = true;
    }

private:
    std::function<void()> work_;
    std::promise<void> promise_;
    bool done_ = false;
};

}  // namespace

UiDispatcher::UiDispatcher(QObject* parent) : QObject(parent) {}

bool UiDispatcher::OnUiThread() const {
    return QThread::currentThread() == thread();
}

void UiDispatcher::Invoke(std::function<void()> work) {
    if (OnUiThread()) {
        work();
        return;
    }
    auto* event = new InvokeEvent(std::move(work));
    auto result = event->Result();
    QCoreApplication::postEvent(this, event, Qt::HighEventPriority);
    result.get();
}

bool UiDispatcher::event(QEvent* event) {
    if (event->type() != kInvokeEvent) return QObject::event(event);
    static_cast<InvokeEvent*>(event)->Run();
    return true;
}

}  // namespace zelvo
