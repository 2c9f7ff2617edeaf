#include "ui/qt_message_box.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPointer>
#include <QShortcut>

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
    // As in the Windows box, Ctrl+C copies caption, text and button, so a user can pass the
    // crash text on.
    const QString rule = QStringLiteral("---------------------------\n");
    QShortcut copy(QKeySequence::Copy, &box, [&] {
        QGuiApplication::clipboard()->setText(rule + box.windowTitle() + u'\n' + rule + box.text() + u'\n' + rule +
                                              QStringLiteral("OK\n") + rule);
    });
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
