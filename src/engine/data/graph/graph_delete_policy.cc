/*
 * Maps a delete policy to its fixed lower-case text; a value outside the enum also reads as
 * "keep_dangling".
 */
#include "engine/data/graph/graph_delete_policy.h"

namespace morvex::engine::data::graph {

std::string_view name(GraphDeletePolicy policy) {
  switch (policy) {
    case GraphDeletePolicy::Cascade:
      return "cascade";
    case GraphDeletePolicy::Detach:
      return "detach";
    case GraphDeletePolicy::KeepDangling:
      return "keep_dangling";
  }
  return "keep_dangling";
}

}  // namespace morvex::engine::data::graph
