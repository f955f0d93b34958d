// What freezing a graph's ontology hands back: the commit that stored the
// frozen record and how many types it froze.
#pragma once

#include <cstdint>

#include "engine/data/data_commit_receipt.h"
#include "engine/data/graph/graph_names.h"

namespace morvex::engine::data::graph {

struct GraphOntologyFreezeOutcome {
  DataCommitReceipt commit;
  GraphName graph;
  uint64_t object_types = 0;
  uint64_t link_types = 0;
};

}  // namespace morvex::engine::data::graph
