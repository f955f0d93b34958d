// The field kinds the described graph result records share, for their .cc
// files only (they bring in the frame's codecs).
//
// API:
//   NodeMapKind<Map>   a map keyed by node id (graph_node_maps.h), written in the id's byte order
//   DirectionKind      the direction by name, read as the content's source wants
//   BindingKind        a node's binding, read in the form its container came in (commands share it)
//   result_record(description)  the result records' reading rule (common::result_record)
#pragma once

#include "executor/types/common/described_record_members.h"
#include "executor/types/graph/graph_node_maps.h"
#include "executor/types/graph_input/graph_binding.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::types::graph {

using common::result_record;

template <class Map>
struct NodeMapKind {
  static Result<Map, core::json::JsonReadError> read(const core::json::JsonContent& value, core::json::ContentSource) {
    Map map;
    MORVEX_TRY(read_node_map_into(map, &value));
    return map;
  }
  template <class W>
  static void write(W& writer, const Map& map) { write_node_map(writer, map); }
  static nlohmann::json tree(const Map& map) { return core::json::kind_tree<NodeMapKind>(map); }
  static bool absent(const Map&) { return false; }
  static Map sample(uint64_t seed) {
    Map map;
    map["n" + std::to_string(seed)] = typename Map::mapped_type{};
    return map;
  }
};

using DirectionKind = common::NameWrittenKind<graph_input::GraphDirection, graph_input::read_graph_direction>;

struct BindingKind : core::json::NestedKind<graph_input::GraphEntityBinding> {
  static Result<graph_input::GraphEntityBinding, core::json::JsonReadError> read(const core::json::JsonContent& value,
                                                                                  core::json::ContentSource source) {
    return graph_input::GraphEntityBinding::deserialize(value, graph_input::input_form(source));
  }
};

}  // namespace morvex::executor::types::graph
