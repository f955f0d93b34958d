// What every graph handler shares beyond the converters: the read point of a
// reading command. `as_of` is a commit version and `as_of_time` a wall-clock
// instant resolved to the version visible then on the branch; both together
// are refused, neither reads the latest state. Resolved after the command's
// texts are converted and before the scope, so a conflict is reported even
// when the branch does not exist.
//
// API:
//   graph_read_selector(executor, branch, as_of, as_of_time)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/data/read_selector.h"
#include "executor/executor/executor.h"

namespace morvex::executor::executor {

ExecutorResult<engine::data::ReadSelector> graph_read_selector(Executor& executor,
                                                               const std::optional<std::string>& branch,
                                                               std::optional<uint64_t> as_of,
                                                               std::optional<uint64_t> as_of_time);

}  // namespace morvex::executor::executor
