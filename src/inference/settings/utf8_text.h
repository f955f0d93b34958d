// UTF-8 checks for text that comes from outside as bytes (environment
// variables, file paths): whether it is valid UTF-8, and its display form
// with every invalid sequence replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace morvex::inference::settings {

bool is_valid_utf8(std::string_view bytes);
// Each maximal invalid piece (a byte that cannot start or continue the
// sequence it is in) becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace morvex::inference::settings
