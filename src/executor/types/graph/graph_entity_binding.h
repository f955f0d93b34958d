// The binding of a graph node as result records carry it:
//   GraphEntityBinding {target}
//   GraphBindingTarget {primitive, branch, space, key}   branch left out when absent
// Plain values: the texts are kept as they came and judged by nobody here
// (the engine's binding types check them on the way in). The primitive uses
// the engine's enumeration, whose members and order are the JSON names'.
// Written as compact text or into a value tree; read back from buffered
// content or a value tree as an object (unknown members skipped, a repeated
// one refused) or an array: [target], and [primitive, branch|null, space, key]
// where only the branch may be missing from a short array.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "engine/data/graph/graph_binding_target.h"
#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::graph {

using engine::data::graph::GraphBindingPrimitive;

Result<GraphBindingPrimitive, core::json::JsonReadError> read_graph_binding_primitive(
    const core::json::JsonContent& value, core::json::ContentSource source);

struct GraphBindingTarget {
  GraphBindingPrimitive primitive = GraphBindingPrimitive::Kv;
  std::optional<std::string> branch;  // none: the branch the command ran on
  std::string space;
  std::string key;

  template <common::ResultWriter W>
  void write_json(W& writer) const {
    writer.begin_object();
    writer.key("primitive");
    writer.string(engine::data::graph::name(primitive));
    if (branch) {
      writer.key("branch");
      writer.string(*branch);
    }
    writer.key("space");
    writer.string(space);
    writer.key("key");
    writer.string(key);
    writer.end_object();
  }
  void serialize(core::json::JsonWriter& writer) const { write_json(writer); }
  static Result<GraphBindingTarget, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);

  friend bool operator==(const GraphBindingTarget&, const GraphBindingTarget&) = default;
};

struct GraphEntityBinding {
  GraphBindingTarget target;

  template <common::ResultWriter W>
  void write_json(W& writer) const {
    writer.begin_object();
    writer.key("target");
    target.write_json(writer);
    writer.end_object();
  }
  void serialize(core::json::JsonWriter& writer) const { write_json(writer); }
  nlohmann::json to_value_tree() const;
  static Result<GraphEntityBinding, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<GraphEntityBinding, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const GraphEntityBinding&, const GraphEntityBinding&) = default;
};

}  // namespace morvex::executor::types::graph
