// The one check every path a caller hands us passes before it reaches the
// file system. The system calls read a path only up to its first NUL byte,
// so "a\0b" would silently name the file "a": such a path is refused whole,
// and the refusal names the caller's field. Each layer wraps the refusal in
// its own error with the code its callers expect for an invalid argument.
#pragma once

#include <string_view>

#include "core/result.h"
#include "core/text_error.h"

namespace morvex::core {

using PathTextError = TextError<struct PathTextTag>;

// Nothing for a path the file system reads as given; otherwise
// "{field} must not contain a NUL byte".
Result<void, PathTextError> check_path_text(std::string_view field, std::string_view path);

}  // namespace morvex::core
