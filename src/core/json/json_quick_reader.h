// A quick reader for JSON text that is almost always well formed: the rows
// this system wrote and the commands a JSON library wrote. It reads straight
// off the contiguous text and hands out the same events, in the same order
// and with the same values, as the checking reader (run_events) for every
// text it accepts, but it words no errors: at anything unusual it declines,
// and the caller reads the text again through the checking reader with fresh
// events, which decides and words the refusal. It declines at
//   - any syntax the checking reader refuses, and any byte it may refuse
//     (outside the strict grammar, broken or overlong UTF-8, a lone surrogate),
//   - a top-level value that is not an object or an array (where the checking
//     reader's end offset depends on its lexer's look-ahead),
//   - a number that is out of range or that std::from_chars does not read
//     exactly (the checking reader then decides),
//   - nesting deeper than kQuickMaxDepth, and any event refused by its handler.
//
// API:
//   quick_run_events(text, events)   offset just past the first value, or none
//   kQuickMaxDepth                   256: deeper text goes to the checking reader
//
// Pure functions; any thread; the events are the caller's.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json/json_parser.h"

namespace morvex::core::json {

inline constexpr size_t kQuickMaxDepth = 256;

std::optional<size_t> quick_run_events(std::string_view text, JsonEvents& events);
// The same for the content builder, without a virtual call per event.
std::optional<size_t> quick_run_events(std::string_view text, ContentBuilder& builder);

}  // namespace morvex::core::json
