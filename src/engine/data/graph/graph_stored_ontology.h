// The value of a graph's ontology row:
//
//   0x01 {"graph":str,"status":"draft"|"frozen",
//         "object_types":{"<name>":{"properties":{...}},...},
//         "link_types":{"<name>":{"source":str,"target":str,
//                                 "cardinality":str|null,"properties":{...}},...}}
//   properties: {"<name>":{"value_type":str|null,"required":bool},...}
//
// Names are map keys in ascending byte order; definitions carry no name. The
// reader skips unknown keys, refuses repeated record members, keeps the last
// of a repeated name, and takes each record as a full array in writer order.
// The decoder re-validates every name and hint (object types before link
// types) and reports every defect as data_loss.engine.graph_ontology_record;
// it does not run the freeze checks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/data/graph/graph_ontology_record.h"

namespace morvex::engine::data::graph {

struct StoredPropertyDef {
  std::optional<std::string> value_type;
  bool required = false;

  bool operator==(const StoredPropertyDef&) const = default;
};

using StoredPropertyMap = std::map<std::string, StoredPropertyDef>;

StoredPropertyMap properties_to_stored(const GraphPropertyMap& properties);
// In ascending name order, each hint checked by GraphPropertyDef::create;
// names are left to validated_properties.
diagnostics::EngineResult<GraphPropertyPairs> properties_from_stored(const StoredPropertyMap& properties);

std::vector<uint8_t> encode_graph_ontology_record(const GraphOntologyRecord& record);
// `graph` is the name from the row key.
diagnostics::EngineResult<GraphOntologyRecord> decode_graph_ontology_record(const GraphName& graph,
                                                                            std::span<const uint8_t> value);

}  // namespace morvex::engine::data::graph
