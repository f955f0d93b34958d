#include "executor/types/graph_input/graph_input_values.h"

#include "core/json/field_kinds.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

cj::JsonContent hold_graph_properties(const cj::JsonContent& content) {
  // Scalars need no pass through the tree; only containers change shape there.
  return *cj::TreeOrderedContentKind::read(content, cj::ContentSource::buffered);
}

}  // namespace morvex::executor::types::graph_input
