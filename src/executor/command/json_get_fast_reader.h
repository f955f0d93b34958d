// The quick road into the command a document reader sends for every read:
// a json_get in the compact form a JSON library writes
// ({"type":"json_get",["branch":...,]["space":...,]"key":...,"path":...}:
// no white space, these members in this order, every string printable ASCII
// without escapes) is read straight off the text instead of through the
// buffered content and the body's record reader. Any other text, valid or
// not (a read at a version included), is left to the general reader, which
// decides and words its errors; this road only answers what the general
// reader would, or declines.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "executor/types/json/json_commands.h"

namespace morvex::executor::command {

std::optional<types::json::JsonGet> read_canonical_json_get(std::string_view text);

}  // namespace morvex::executor::command
