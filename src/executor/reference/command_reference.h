// The command reference, docs/commands.md, built from what the code holds:
// the command table (tags, write class, purpose lines), the record
// descriptions of every command body and result (their fields, types and
// defaults), the public error-code registry, and the example steps of
// command_examples.h with the answers recorded from running them. Nothing in
// the page is kept by hand, so a command, field or code added to the code
// appears when the page is generated again.
//
// API:
//   build_command_reference(lines)      the page's markdown
//   reference_gaps(lines)               commands without a purpose line or an example, and field
//                                       types the page does not describe
#pragma once

#include <string>
#include <vector>

#include "executor/reference/command_examples.h"

namespace morvex::executor::reference {

std::string build_command_reference(const std::vector<ExampleLine>& lines);
std::vector<std::string> reference_gaps(const std::vector<ExampleLine>& lines);

}  // namespace morvex::executor::reference
