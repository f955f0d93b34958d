// The quick road into the command a document loader sends: a
// json_batch_set in the compact form a JSON library writes
// ({"type":"json_batch_set",["branch":...,]["space":...,]"entries":[
// {"key":...,"path":...,"value":{...} or [...]},...]}: no white space in the
// envelope, these members in this order, the key, path and scope strings
// printable ASCII without escapes). Each value is read by the quick JSON
// reader straight into its entry's content, without the envelope's events
// around it, the buffered body, or the record reader's copy of it after.
// Any other text, valid or not, a value the quick reader declines, a scalar
// value, and a value the general reader would refuse for its nesting inside
// the command are left to the general reader, which decides and words its
// errors; this road only answers what the general reader would, or declines.
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "executor/types/json/json_commands.h"

namespace morvex::executor::command {

std::optional<types::json::JsonBatchSet> read_canonical_json_batch_set(std::string_view text);

}  // namespace morvex::executor::command
