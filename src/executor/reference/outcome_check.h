// Holds the answers the example steps really got against the dispatch's
// outcome table (dispatch_outcomes.h): a command that answered with another
// result kind than its row says, or failed with a code its row does not
// list, is a fault of the table or of the handler, and the reference check
// names it. Also names table codes the error registry does not know.
//
// API:
//   outcome_mismatches(lines)      one line per step whose answer or code its row does not hold
//   unregistered_outcome_codes()   codes of the table or its groups without a registry entry
#pragma once

#include <string>
#include <vector>

#include "executor/reference/command_examples.h"

namespace morvex::executor::reference {

std::vector<std::string> outcome_mismatches(const std::vector<ExampleLine>& lines);
std::vector<std::string> unregistered_outcome_codes();

}  // namespace morvex::executor::reference
