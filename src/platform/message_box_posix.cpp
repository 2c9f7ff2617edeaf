#include <cstdio>

#include "platform/message_box.h"

namespace zelvo::platform {

int ShowMessageBox(const std::string& text, const std::string& caption, std::uint32_t /*type*/) {
    // No window system: the text still reaches the user, but no button was pressed.
    std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return 0;
}

}  // namespace zelvo::platform
