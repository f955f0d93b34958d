// The quick road into the command a document writer sends for every write:
// a json_set in the compact form a JSON library writes
// ({"type":"json_set",["branch":...,]["space":...,]"key":...,"path":...,
// "value":{...} or [...]}: no white space in the envelope, these members in
// this order, the key, path and scope strings of printable ASCII without
// escapes) is read with its value built by the content builder alone,
// without the envelope's events around it or the body's record reader after
// it. Any other text, valid or not, and any value the quick JSON reader
// declines or the general reader would refuse for its nesting are left to
// the general reader, which decides and words its errors; this road only
// answers what the general reader would, or declines.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "executor/types/json/json_commands.h"

namespace morvex::executor::command {

std::optional<types::json::JsonSet> read_canonical_json_set(std::string_view text);

}  // namespace morvex::executor::command
