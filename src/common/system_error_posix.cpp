/*
 * On POSIX errno already is the system's code, so nothing is translated.
 */
#include "common/system_error.h"

namespace zelvo {

const std::error_category& SystemErrorCategory() { return std::generic_category(); }

std::error_code CrtFileError(int error) { return {error, std::generic_category()}; }

}  // namespace zelvo
