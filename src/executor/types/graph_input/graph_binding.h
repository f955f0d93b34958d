// The tie between a graph node and one entity of another data model, as
// commands send it and graph result records give it back: the target names
// the entity by data model, optional branch, space and key; the binding wraps
// one target. Both keep their texts as given (an empty text is a present
// value) and check nothing: the handlers' conversion does. Both skip keys they
// do not know and refuse a member given twice. Read from buffered content, a
// value tree or JSON text (a graph file's binding cell), as an object or an
// array in declaration order ([primitive, branch, space, key] with the branch
// null or left off when only the primitive stands; [target]); written compact
// in declaration order or as a value tree, the branch left out when none.
//
// API:
//   Record::deserialize(content, form) / Record::deserialize(tree) / Record::deserialize_text(text)
#pragma once

#include <optional>

#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/result.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::types::graph_input {

struct GraphBindingTarget {
  GraphBindingPrimitive primitive = GraphBindingPrimitive::kv;
  std::optional<std::string> branch;
  std::string space;
  std::string key;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<GraphBindingTarget, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, GraphInputForm form = GraphInputForm::buffered);
  static Result<GraphBindingTarget, core::json::JsonReadError> deserialize(const nlohmann::json& tree);
  static Result<GraphBindingTarget, core::json::JsonReadError> deserialize_text(std::string_view text);

  friend bool operator==(const GraphBindingTarget&, const GraphBindingTarget&) = default;
};

struct GraphEntityBinding {
  GraphBindingTarget target;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<GraphEntityBinding, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, GraphInputForm form = GraphInputForm::buffered);
  static Result<GraphEntityBinding, core::json::JsonReadError> deserialize(const nlohmann::json& tree);
  static Result<GraphEntityBinding, core::json::JsonReadError> deserialize_text(std::string_view text);

  friend bool operator==(const GraphEntityBinding&, const GraphEntityBinding&) = default;
};

}  // namespace morvex::executor::types::graph_input
