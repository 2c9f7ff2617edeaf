/*
 * Joins uname's system name, release and machine with spaces; when uname fails the line is just
 * "POSIX".
 */
#include <sys/utsname.h>

#include "platform/os_description.h"

namespace zelvo::platform {

std::string OsDescription() {
    utsname u{};
    if (uname(&u) != 0) return "POSIX";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

}  // namespace zelvo::platform
