// Reading only the top level of a JSON text, for readers that look at a few
// named members and at no container's contents (the IPC envelopes and their
// sniffs, which take the one member they carry on as its raw text). The
// whole text is read and checked as parse_content checks it (the same
// refusals, at the same places), but little of it is built, so a frame's
// memory stays its own size however its values are shaped:
//   - an object keeps the members the sieve names, repeats included, and
//     drops every other member with its value (only for a reader that skips
//     the names it does not know);
//   - an array keeps its first `elements` elements; a null stands for the
//     next one and the rest are only counted (JsonContent::items_left_out),
//     so a reader still sees that there are too many and how many;
//   - a kept member or element that is an object or an array is kept empty:
//     its kind, not its contents.
// A text that is not an object or an array is kept whole.
//
// API:
//   Sieve{names, elements}
//   parse_sifted(text, sieve)    JsonContent, or the JsonReadError parse_content gives
//
// Pure function; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/result.h"

namespace morvex::core::json {

struct Sieve {
  std::span<const std::string_view> names;
  size_t elements = 0;
};

Result<JsonContent, JsonReadError> parse_sifted(std::string_view text, const Sieve& sieve);

}  // namespace morvex::core::json
