// The scanning steps the quick command readers share: each takes a token off
// the front of the remaining text only when it is sure the general reader
// would read the very same value there, and otherwise leaves the text as it
// was so the reader can decline. Nothing here skips white space: the quick
// roads read compact text only.
//
// API (namespace canonical_text):
//   take(text, token) / take(text, ch)   the exact token, or false
//   plain_string(text)                   after an opening quotation mark: the
//                                        bytes up to the closing one, printable
//                                        ASCII without the reverse solidus only
//   decimal(text)                        a number with a fraction or an
//                                        exponent, as the nearest double
//   small_unsigned(text)                 a non-negative integer of at most 19
//                                        digits, no leading zero
//   named_string(text, opening)          `opening` (a member name and the
//                                        string's opening quotation mark) then
//                                        a plain string, taken whole or not at all
//   command_scope(text, branch, space)   the optional `"branch":"...",` and
//                                        `"space":"...",` a command opens with,
//                                        in that order; false where one stands
//                                        there without its comma
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvex::executor::command::canonical_text {

// Inline at every call, where the token is a constant: the test that declines
// another command's text is then a compare or two, not a call.
[[gnu::always_inline]] inline bool take(std::string_view& text, std::string_view token) {
  if (!text.starts_with(token)) return false;
  text.remove_prefix(token.size());
  return true;
}

// The one-byte punctuation between values, without a comparison call each.
inline bool take(std::string_view& text, char token) {
  if (text.empty() || text.front() != token) return false;
  text.remove_prefix(1);
  return true;
}

// Such a string's bytes are the string: no UTF-8 or escape rule can apply.
std::optional<std::string_view> plain_string(std::string_view& text);

// The general parser makes such a number a double; integers it keeps as
// integers, so they are declined here.
std::optional<double> decimal(std::string_view& text);

std::optional<uint64_t> small_unsigned(std::string_view& text);

std::optional<std::string> named_string(std::string_view& text, std::string_view opening);

bool command_scope(std::string_view& text, std::optional<std::string>& branch, std::optional<std::string>& space);

}  // namespace morvex::executor::command::canonical_text
