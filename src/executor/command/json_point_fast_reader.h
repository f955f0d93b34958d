// The quick roads into the two commands a document host sends most, each
// in the compact form a JSON library writes: no white space in the
// envelope, the members in the order shown, the key, path and scope strings
// printable ASCII without escapes. Any other text, valid or not, is left to
// the general reader, which decides and words its errors; these roads only
// answer what the general reader would, or decline.
//
//   read_canonical_json_set(text)   {"type":"json_set",["branch":...,]["space":...,]
//                                   "key":...,"path":...,"value":{...} or [...]}: the
//                                   value read by the quick JSON reader straight into
//                                   the content builder, without the envelope's events
//                                   around it or the body's record reader after it;
//                                   a value the quick reader declines, or one the
//                                   general reader would refuse for its nesting inside
//                                   the command's own object, is declined
//   read_canonical_json_get(text)   {"type":"json_get",["branch":...,]["space":...,]
//                                   "key":...,"path":...}: read straight off the text
//                                   (a read at a version is declined)
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "executor/types/json/json_commands.h"

namespace morvex::executor::command {

std::optional<types::json::JsonSet> read_canonical_json_set(std::string_view text);
std::optional<types::json::JsonGet> read_canonical_json_get(std::string_view text);

}  // namespace morvex::executor::command
