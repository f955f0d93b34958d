// One line per command saying what it is for, as the command reference
// (docs/commands.md) shows it. Kept by tag beside the command table, so a
// command added without its line is named by the reference check.
//
// A few commands also carry notes: what their documented rules mean for a
// user and cannot be guessed from the fields (commits, limits, column rules),
// shown under the command's entry.
//
// API:
//   command_purpose(tag)   the line, or nullopt for a tag without one
//   command_notes(tag)     the notes' paragraphs, or nullopt
#pragma once

#include <optional>
#include <string_view>

namespace morvex::executor::command {

std::optional<std::string_view> command_purpose(std::string_view tag);
std::optional<std::string_view> command_notes(std::string_view tag);

}  // namespace morvex::executor::command
