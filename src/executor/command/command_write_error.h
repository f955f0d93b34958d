// The error of the command writer. Every record that a command can hold is
// written without fail; the writer refuses only a command whose record is
// not its kind's own (a kind whose family is not in this build has no
// record at all, so it can only arrive that way). The IPC client sends
// nothing then and reports the message as an internal failure.
//   "command `<tag>` is not available in this build yet"   the kind has no record in this build
//   "command `<tag>` does not hold a `<Record>` record"    another kind's record
#pragma once

#include <string>
#include <utility>

namespace morvex::executor::command {

class CommandWriteError {
 public:
  explicit CommandWriteError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace morvex::executor::command
