// The command envelope reader: one pass over the text that finds the tag
// (the "type" entry anywhere in an object, or the first element of an array),
// matches it the moment it is read, buffers everything else as JsonContent,
// then hands that to the kind's body reader and finally checks that only
// whitespace follows. Failures found in the text carry " at line L column C";
// body failures carry no position. Holds no state; callable from any thread.
//
// Buffering stops at the first member the body reader is sure to refuse (a
// name the kind does not take, a field given twice, an element past the
// last field): the body reader is handed that member with a null value, and
// the rest of the text is read only for its own faults, so a refused member
// costs no memory however large it is. Before the tag of an object whose
// "type" does not stand first, members are judged by the tag a scan of the
// text finds ahead (command_tag_scan.h); where the tag then read belies the
// scan, the text is read again judged by the tag alone.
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
