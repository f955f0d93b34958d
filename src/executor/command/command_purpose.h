// One line per command saying what it is for, as the command reference
// (docs/commands.md) shows it. Kept by tag beside the command table, so a
// command added without its line is named by the reference check.
//
// API:
//   command_purpose(tag)   the line, or nullopt for a tag without one
#pragma once

#include <optional>
#include <string_view>

namespace morvex::executor::command {

std::optional<std::string_view> command_purpose(std::string_view tag);

}  // namespace morvex::executor::command
