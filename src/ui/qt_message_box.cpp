#include "ui/qt_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "platform/message_box.h"
#include "ui/exit_guard.h"
#include "ui/ui_dispatcher.h"

namespace zelvo {
namespace {

int ShowOnUiThread(const std::string& text, const std::string& caption, std::uint32_t type) {
    const auto icon = (type & platform::kMbIconError) ? QMessageBox::Critical : QMessageBox::Information;
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Ok ? 1 : 0;  // IDOK
}

}  // namespace

void InstallQtMessageBoxPresenter() {
    // Parented to the application so that it lives as long as the UI thread can show a box.
    QPointer<UiDispatcher> dispatcher = new UiDispatcher(qApp);
    platform::SetMessageBoxPresenter([dispatcher](const std::string& text, const std::string& caption,
                                                  std::uint32_t type) {
        int result = 0;
        if (!dispatcher) return result;
        dispatcher->Invoke([&] { result = ShowOnUiThread(text, caption, type); });
        // A box from a worker thread is the crash report, which ends the process next: armed
        // now, the guard also runs before the destructors of what the box itself set up.
        if (!dispatcher->OnUiThread()) ArmExitGuard();
        return result;
    });
}

}  // namespace zelvo
