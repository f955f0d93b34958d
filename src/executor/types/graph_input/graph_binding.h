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

#include "core/json/record_members.h"
#include "executor/types/graph_input/graph_enumerations.h"

namespace morvex::executor::types::graph_input {

struct GraphBindingTarget {
  GraphBindingPrimitive primitive = GraphBindingPrimitive::kv;
  std::optional<std::string> branch;
  std::string space;
  std::string key;

  MORVEX_RECORD_MEMBERS_READ_AS(GraphBindingTarget, GraphInputForm, GraphInputForm::buffered);
  static Result<GraphBindingTarget, core::json::JsonReadError> deserialize_text(std::string_view text);
};

struct GraphEntityBinding {
  GraphBindingTarget target;

  MORVEX_RECORD_MEMBERS_READ_AS(GraphEntityBinding, GraphInputForm, GraphInputForm::buffered);
  static Result<GraphEntityBinding, core::json::JsonReadError> deserialize_text(std::string_view text);
};

}  // namespace morvex::executor::types::graph_input
