// Text leaving the system (an answer, an error status, a log line) is always
// UTF-8, whatever bytes it quotes from its input (a file's column names, a
// path, a provider's or a hub's error body): each byte that is not part of a
// well-formed UTF-8 character is written as the four characters `\xhh`
// (lower-case hex), so a reader can still see which bytes they were, and
// well-formed text, multi-byte characters included, passes unchanged.
//
// The compact JSON writer applies the same rule to every string it writes
// (json_writer.h), which is how every answer and every error leaves; the
// structured log applies it to every event before any sink sees it.
//
// API:
//   utf8_sequence_size(at, end)      size of the well-formed character starting at `at`, 0 if none
//   append_utf8_escaped(out, text)   appends `text` with its ill-formed bytes escaped
//   utf8_escaped(text)               the same as a new string
//   is_well_formed_utf8(text)        whether `text` would pass unchanged
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvex::core {

// For ASCII (below 0x80) this is 1; above, the strict grammar's (no overlong
// forms, no encoded surrogates, nothing past U+10FFFF).
size_t utf8_sequence_size(const char* at, const char* end);

void append_utf8_escaped(std::string& out, std::string_view text);
std::string utf8_escaped(std::string_view text);
bool is_well_formed_utf8(std::string_view text);

}  // namespace morvex::core
