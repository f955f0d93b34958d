// The exact text of one member of a JSON object or one element of a JSON
// array, for fields the IPC envelopes carry without re-writing them (a
// request's command, a response's payload): re-writing would turn an integer
// too large for 64 bits into a float before the integer guard saw it.
// Only for text the JSON reader has already accepted whole.
//
// API:
//   raw_member_text(text, key)      the value text of the first top-level member `key`
//   raw_element_text(text, index)   the text of the top-level array element `index`
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace morvex::executor::ipc {

std::optional<std::string_view> raw_member_text(std::string_view text, std::string_view key);
std::optional<std::string_view> raw_element_text(std::string_view text, size_t index);

}  // namespace morvex::executor::ipc
