// The two kinds of ontology type: an object type (a kind of node, with its
// property definitions) and a link type (a kind of edge from one object type
// to another, with an optional cardinality hint that is never counted).
#pragma once

#include <optional>
#include <string>

#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_property_def.h"

namespace morvex::engine::data::graph {

// Assembled from a type name and a map from validated_properties.
struct GraphObjectTypeDef {
  GraphTypeName name;
  GraphPropertyMap properties;

  bool operator==(const GraphObjectTypeDef&) const = default;
};

// Immutable value; any thread.
class GraphLinkTypeDef {
 public:
  // Checks, in this order: the cardinality's text, that it is one of
  // "one-to-one", "one-to-many", "many-to-one", "many-to-many", then the
  // property names.
  static diagnostics::EngineResult<GraphLinkTypeDef> create(GraphTypeName name, GraphTypeName source,
                                                            GraphTypeName target, std::optional<std::string> cardinality,
                                                            GraphPropertyPairs properties);

  const GraphTypeName& name() const { return name_; }
  const GraphTypeName& source() const { return source_; }
  const GraphTypeName& target() const { return target_; }
  const std::optional<std::string>& cardinality() const { return cardinality_; }
  const GraphPropertyMap& properties() const { return properties_; }
  bool operator==(const GraphLinkTypeDef&) const = default;

 private:
  GraphLinkTypeDef(GraphTypeName name, GraphTypeName source, GraphTypeName target,
                   std::optional<std::string> cardinality, GraphPropertyMap properties)
      : name_(std::move(name)),
        source_(std::move(source)),
        target_(std::move(target)),
        cardinality_(std::move(cardinality)),
        properties_(std::move(properties)) {}

  GraphTypeName name_;
  GraphTypeName source_;
  GraphTypeName target_;
  std::optional<std::string> cardinality_;
  GraphPropertyMap properties_;
};

}  // namespace morvex::engine::data::graph
