// The command envelope reader: one pass over the text that finds the tag
// (the "type" entry anywhere in an object, or the first element of an array),
// matches it the moment it is read, buffers everything else as JsonContent,
// then hands that to the kind's body reader and finally checks that only
// whitespace follows. Failures found in the text carry " at line L column C";
// body failures carry no position. Holds no state; callable from any thread.
//
// API:
//   read_command(text)               Command or CommandReadError (same as Command::deserialize)
#pragma once

#include <string_view>

#include "core/result.h"
#include "executor/command/command.h"

namespace morvex::executor::command {

Result<Command, CommandReadError> read_command(std::string_view text);

}  // namespace morvex::executor::command
