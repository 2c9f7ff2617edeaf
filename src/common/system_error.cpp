/*
 * Words a file failure from errno, with zero handled apart.
 */
#include "common/system_error.h"

namespace zelvo {

std::string CrtFileErrorText(int error) { return error ? CrtFileError(error).message() : "unknown error"; }

}  // namespace zelvo
