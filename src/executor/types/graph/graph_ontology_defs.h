// The records that declare a graph's ontology: one property, one object type
// and one link type, each type holding its properties in a map ordered by the
// name's bytes. Define commands carry them in, ontology results carry them
// out, so one reader and one writer serve both roads. They judge only JSON
// shape; names and hints are the handlers' and the engine's to check.
//
// Reading (buffered content or a value tree): an object, members in any
// order, unknown ones skipped, a member given twice refused; or an array in
// declaration order whose trailing defaulted members may be left off. A null
// `required` or `properties` is refused; a null hint is no hint. A property
// name given twice in one map keeps the later definition.
// Writing: declaration order in text (byte order in a value tree), a missing
// hint and an empty map left out.
//
// API:
//   GraphPropertyDef{value_type, required}, GraphPropertyMap (name -> definition)
//   record.write_members(writer)   the members alone (either writer), for flattening
#pragma once

#include <map>

#include "core/json/json_tree_writer.h"
#include "core/json/record_members.h"

namespace morvex::executor::types::graph {

struct GraphPropertyDef {
  std::optional<std::string> value_type;  // free-text hint of the value's type
  bool required = false;

  MORVEX_RECORD_MEMBERS(GraphPropertyDef);
};

// std::string compares its bytes as unsigned, so iteration is byte order.
using GraphPropertyMap = std::map<std::string, GraphPropertyDef>;

struct GraphObjectTypeDefData {
  std::string name;
  GraphPropertyMap properties;

  void write_members(core::json::JsonWriter& writer) const;
  void write_members(core::json::JsonTreeWriter& writer) const;
  MORVEX_RECORD_MEMBERS(GraphObjectTypeDefData);
};

struct GraphLinkTypeDefData {
  std::string name;    // the edge type it governs
  std::string source;  // object type of the edge's source node
  std::string target;  // object type of the edge's target node
  std::optional<std::string> cardinality;  // hint, checked only when handed to the engine
  GraphPropertyMap properties;

  void write_members(core::json::JsonWriter& writer) const;
  void write_members(core::json::JsonTreeWriter& writer) const;
  MORVEX_RECORD_MEMBERS(GraphLinkTypeDefData);
};

}  // namespace morvex::executor::types::graph
