// Character-level tests shared by the validated name types: whether a text is
// blank (empty after trimming Unicode white space at both ends) and whether it
// holds a control character (U+0000..U+001F, U+007F..U+009F), both judged on
// decoded UTF-8 characters rather than raw bytes.
#pragma once

#include <string_view>

namespace morvex::engine::data {

// True for the empty text and for text made only of Unicode White_Space.
// Text that is not valid UTF-8 is never blank.
bool is_blank_text(std::string_view text);

// The text without the Unicode White_Space at both ends. A byte that is not
// part of a well-formed character counts as text, never as white space.
std::string_view trim_white_space(std::string_view text);

// True at the first decoded control character; text that is not valid UTF-8
// also counts, so a malformed byte sequence can never reach a stored key.
bool has_control_character(std::string_view text);

// True when every byte belongs to a well-formed UTF-8 character (no overlong
// forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace morvex::engine::data
