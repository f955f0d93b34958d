// A text shown inside a message the way a refused value is shown to users:
// in double quotes, with quotes, backslashes and control characters escaped
// (\n, \r, \t, \0, others as \u{hex}), so a value holding a newline or a
// quote cannot break the message it is quoted in. Bytes from 0x80 up pass
// through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace morvex::core {

std::string debug_quoted(std::string_view text);

}  // namespace morvex::core
