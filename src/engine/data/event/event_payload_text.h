// A payload's compact text known from the text it was read from. Validation
// has to have the payload's compact text (the hash and the stored record are
// made of it), and writing it from the value tree is a good share of an
// append. A host usually sends exactly that text already: keys in byte
// order, no white space, the writer's escapes and number forms. A reader
// that built the value from such a text hands the text along beside the
// value (`EventPayload::create`'s `read_text`), and validation takes the
// text instead of writing it when `compact_text_depth` finds it is the very
// text the writer would give; any other text is ignored and the value
// written as before. Pure function; any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace morvex::engine::data::event {

// The value's nesting depth (open containers of its deepest value, the value
// itself counting 1) when `text` is exactly the compact text the JSON writer
// gives for the value read from it; none when it is not (white space, keys
// out of byte order or repeated, another escape or number form, a number no
// JSON integer kind holds) or is not JSON at all.
std::optional<size_t> compact_text_depth(std::string_view text);

}  // namespace morvex::engine::data::event
