// The error of the command reader: one message text, passed on to the caller
// as it is ("invalid command: <message>" from the host, "malformed command
// request: <message>" from the IPC server), and a kind for callers that map it
// to an error code.
//   CommandReadErrorKind::malformed          the text is not a valid command
//   CommandReadErrorKind::command_not_built  a known tag whose family's body reader is
//                                            not in this build yet; message
//                                            "command `<tag>` is not available in this build yet"
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/layer_error.h"

namespace morvex::executor::command {

enum class CommandReadErrorKind : uint8_t { malformed, command_not_built };

class CommandReadError {
 public:
  CommandReadError(CommandReadErrorKind kind, std::string message) : shared_(kind, std::move(message)) {}

  CommandReadErrorKind kind() const { return shared_.kind(); }
  const std::string& message() const { return shared_.payload(); }

 private:
  core::SharedErrorPayload<CommandReadErrorKind, std::string> shared_;
};

}  // namespace morvex::executor::command
