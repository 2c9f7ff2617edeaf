#pragma once
// The crash box on POSIX: platform::ShowMessageBox shows a modal Qt message box on the UI
// thread and blocks its caller, from whatever thread, until the box is dismissed.

namespace zelvo {

// Installs the presenter; needs a QApplication (the box is a Widgets dialog). Call on the UI thread.
void InstallQtMessageBoxPresenter();

}  // namespace zelvo
