// The quick road into the two commands a key-value host sends most: kv_put
// and kv_get in the form a JSON library writes ({"type":"kv_put","key":...,
// "value":...} and {"type":"kv_get","key":...}: these members in this order,
// white space between tokens allowed, each string plain base64 text) are read
// straight off the text instead of through the buffered content. Any other
// text, valid or not, and any string that is no valid base64 are left to the
// general reader, which decides and words its errors; this road only answers
// what the general reader would, or declines.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "executor/command/command.h"

namespace morvex::executor::command {

std::optional<Command> read_canonical_kv_point(std::string_view text);

}  // namespace morvex::executor::command
