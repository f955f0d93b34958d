// The command writer: one `Command` back into the compact JSON text that the
// command reader takes, as the IPC client sends it to the owner. "type" with
// the command's tag comes first, then the record's fields in declaration
// order under the reader's keys; absent optional fields, a false `force`
// and the like are left out, never written as null. Each record writes
// itself (its `serialize`, beside its reader); this file only picks the
// record by the command's kind from the table the body reader uses
// (command_bodies.h), so only the kinds the reader can build are ever written. Holds no state; callable
// from any thread.
//
// API:
//   write_command(command, out)      appends one JSON object to `out`, or a
//                                    CommandWriteError with `out` untouched
//   (Command::serialize(out) is the same call)
#pragma once

#include <string>

#include "core/result.h"
#include "executor/command/command.h"
#include "executor/command/command_write_error.h"

namespace morvex::executor::command {

Result<void, CommandWriteError> write_command(const Command& command, std::string& out);

}  // namespace morvex::executor::command
