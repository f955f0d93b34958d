// What the command reference says of a command beyond its purpose line and
// its fields' types: what a merge carries and leaves, the unit of each time
// and version field, the bounds a command meets, what the system does not
// do, and which command does what a message's `morvex` tool step names.
// Written by hand, as the behaviour they describe lives in many layers; the
// reference check refuses a note for a command, field or record that does not exist,
// and every example of the page runs, so a note that no longer holds shows
// up beside an answer that contradicts it.
//
// API:
//   command_note(tag)                 paragraphs for a command's entry, or none
//   field_note(tag, field)            what a field of that command holds, or none
//   noted_fields()                    every (tag, field) with a note of its own, for the check
//   noted_commands()                  every tag with a note, for the check
//   record_note(name)                 a paragraph under a record of the Records section, or none
//   noted_records()                   every record name with a note, for the check
//   tool_equivalents()                (what a text names, what does it here)
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace morvex::executor::reference {

std::optional<std::string_view> command_note(std::string_view tag);
std::optional<std::string_view> field_note(std::string_view tag, std::string_view field);
std::vector<std::pair<std::string_view, std::string_view>> noted_fields();
std::vector<std::string_view> noted_commands();
std::optional<std::string_view> record_note(std::string_view name);
std::vector<std::string_view> noted_records();
std::span<const std::pair<std::string_view, std::string_view>> tool_equivalents();

}  // namespace morvex::executor::reference
