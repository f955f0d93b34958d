// Reading a host's command text: the integer and string-size guard, then the
// command reader, each refusing in its own words. A kv_put or kv_get in the
// quick reader's form skips the guard's scan: outside its strings such a
// text holds only punctuation and white space (no number the guard could
// refuse), and a text no longer than the string bound holds no string the
// guard could refuse either, so the scan is known to pass. So does an
// event_append the quick reader takes when its payload's numbers are all
// integers it holds as such: the envelope holds no number, each payload
// integer fits its kind, and no string is longer than the text. A
// graph_bulk_insert the quick reader takes skips it too: that reader declines
// any text with a number the guard could refuse or a string past the bound.
//
// API:
//   read_command_text(text)   the command, or the guard's refusal
//                             (ExecutorError) or the reader's (CommandReadError)
//
// Pure function; any thread.
#pragma once

#include <string_view>
#include <variant>

#include "core/result.h"
#include "executor/command/command.h"
#include "executor/error/executor_error.h"

namespace morvex::executor::ipc {

using CommandTextRefusal = std::variant<error::ExecutorError, command::CommandReadError>;

Result<command::Command, CommandTextRefusal> read_command_text(std::string_view text);

}  // namespace morvex::executor::ipc
