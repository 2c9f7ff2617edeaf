#include <cstdio>
#include <mutex>

#include "platform/message_box.h"

namespace zelvo::platform {
namespace {
std::mutex presenterMutex;
MessageBoxPresenter& Presenter() {
    static MessageBoxPresenter presenter;
    return presenter;
}
}  // namespace

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard lock(presenterMutex);
    Presenter() = std::move(presenter);
}

int ShowMessageBox(const std::string& text, const std::string& caption, std::uint32_t type) {
    MessageBoxPresenter presenter;
    {
        std::lock_guard lock(presenterMutex);
        presenter = Presenter();
    }
    if (presenter) return presenter(text, caption, type);
    // No window system: the text still reaches the user, but no button was pressed.
    std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return 0;
}

}  // namespace zelvo::platform
