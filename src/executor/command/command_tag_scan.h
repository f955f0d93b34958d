// Finding a command's tag ahead of reading it, for an object whose "type"
// member does not stand first. The command reader judges each member by the
// tagged kind's names the moment it is met, so that a member the body reader
// would refuse is never built; before the tag it has no kind to judge by.
// The scan only steps over the text (strings, brackets, scalars up to the
// next separator) and checks nothing: its answer is a guess, which the
// reader holds against the tag when it reads it.
//
// API:
//   scan_command_tag(text)    the decoded text of the first top-level "type"
//                             member's string, or none (not an object, no such
//                             member, a value that is no string, text the scan
//                             cannot step over)
//
// Pure function; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvex::executor::command {

std::optional<std::string> scan_command_tag(std::string_view text);

}  // namespace morvex::executor::command
