// The graph scope and the read point of a reading graph command.
#include "executor/graph/graph_handler.h"

#include "engine/api/database.h"
#include "engine/branch/branch_name.h"
#include "engine/data/kv/product_space.h"
#include "executor/handler/engine_call.h"

namespace morvex::executor::executor {

// The branch is resolved before the space, so when both are bad the caller gets the branch's
// error, and the database is asked for a graph service only once both have resolved.
ExecutorResult<engine::data::graph::GraphService> GraphHandler::graph_service(const std::optional<std::string>& branch,
                                                                          const std::optional<std::string>& space) {
  MORVEX_ASSIGN_OR_RETURN(auto branch_name, scope_branch(branch));
  MORVEX_ASSIGN_OR_RETURN(auto product_space, scope_space(space));
  return from_engine(database_->graph(branch_name, product_space));
}

ExecutorResult<engine::data::ReadSelector> graph_read_selector(FamilyHandler& handler,
                                                                    const std::optional<std::string>& branch,
                                                                    std::optional<uint64_t> as_of,
                                                                    std::optional<uint64_t> as_of_time) {
  MORVEX_ASSIGN_OR_RETURN(auto version, handler.resolve_as_of(branch, as_of, as_of_time));
  // This tests whether a version is present, not its value: a resolved version 0 still reads at
  // version 0, and only an empty result falls back to the latest state.
  if (!version) return engine::data::read_latest();
  return engine::data::read_at_version(core::CommitVersion(*version));
}

}  // namespace morvex::executor::executor
