#pragma once
// Hands work to the UI thread and waits until it has run there.
#include <QObject>

#include <functional>

namespace zelvo {

class UiDispatcher : public QObject {
    Q_OBJECT
public:
    // Lives on the thread that creates it, which must be the UI thread.
    explicit UiDispatcher(QObject* parent = nullptr);

    bool OnUiThread() const;

    // On the UI thread: runs `work` at once. Elsewhere: posts it at the highest event priority
    // and blocks until it has run; a failure it throws is rethrown to the caller. When the UI
    // thread drops the call (the application is shutting down), returns without running it.
    void Invoke(std::function<void()> work);

protected:
    bool event(QEvent* event) override;
};

}  // namespace zelvo
