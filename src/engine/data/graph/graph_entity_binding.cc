/*
 * Converts a node's binding between its in-memory form and JSON. Writing streams the nested object
 * straight into the caller's writer. Reading goes from the outer record to its target and then to
 * the target's fields, each text being validated as it is met, and the target is built only after
 * the field pass has succeeded. Failures of either kind, malformed JSON or a refused name, leave
 * as the same reader error type.
 */
#include "engine/data/graph/graph_entity_binding.h"

#include <array>
#include <optional>
#include <string_view>

#include "core/json/record_reader.h"

namespace morvex::engine::data::graph {

namespace json = core::json;

namespace {
using json::JsonContent;
using json::JsonReadError;

// Carries an engine error's text over into the reader's error type, so that validation failures
// can be returned from functions whose error is JsonReadError.
std::unexpected<JsonReadError> binding_read_failure(const diagnostics::EngineError& error) {
  return std::unexpected(JsonReadError(error.to_string()));
}

}  // namespace

void write_graph_entity_binding_json(json::JsonWriter& writer, const GraphEntityBinding& binding) {
  const GraphBindingTarget& target = binding.target;
  writer.begin_object();
  writer.key("target");
  writer.begin_object();
  writer.key("primitive");
  writer.string(name(target.primitive()));
  // An absent branch leaves the member out instead of writing null, which keeps absent and present
  // distinct when the text is read back.
  if (target.branch()) {
    writer.key("branch");
    writer.string(target.branch()->as_str());
  }
  writer.key("space");
  writer.string(target.space().as_str());
  writer.key("key");
  writer.string(target.key());
  writer.end_object();
  writer.end_object();
}

// The index of the matched name is cast directly to the enum, so the array must keep the order of
// the enumerators' values: "vector" gives index 2 and so the enumerator with value 2. Reordering
// either one alone would silently change what stored bindings mean.
Result<GraphBindingPrimitive, JsonReadError> read_graph_binding_primitive(const JsonContent& value) {
  static constexpr std::array<std::string_view, 5> kPrimitiveNames = {"kv", "json", "vector", "event", "graph"};
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, kPrimitiveNames, json::ContentSource::buffered));
  return static_cast<GraphBindingPrimitive>(index);
}

Result<GraphBindingTarget, JsonReadError> read_graph_binding_target(const JsonContent& value) {
  // The positions here are the case numbers in the switch below, so the two must change together.
  // Only `branch` is marked as not required.
  static constexpr json::FieldSpec kTargetFields[] = {
      {"primitive"}, {"branch", false}, {"space"}, {"key"}};
  GraphBindingPrimitive primitive{};
  std::optional<branch::BranchName> branch_name;
  std::optional<kv::ProductSpace> space;
  std::string key;
  MORVEX_TRY(json::read_record_fields(
      value, kTargetFields, "StoredTarget", json::ContentSource::buffered, json::RepeatedFields::refused, 4,
      [&](size_t field, const JsonContent* item) -> Result<void, JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(primitive, read_graph_binding_primitive(*item));
            return {};
          }
          case 1: {
            // A null item leaves `branch_name` empty. The other cases dereference theirs without a
            // test because their fields are required.
            if (item == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(std::string text, json::read_string(*item));
            auto parsed = branch::BranchName::create(std::move(text));
            if (!parsed) return binding_read_failure(parsed.error());
            branch_name = std::move(*parsed);
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(std::string text, json::read_string(*item));
            auto parsed = kv::ProductSpace::create(std::move(text));
            if (!parsed) return binding_read_failure(parsed.error());
            space = std::move(*parsed);
            return {};
          }
          // Field 3, the key, is kept as plain text here; it is first checked by
          // GraphBindingTarget::create.
          default: {
            MORVEX_ASSIGN_OR_RETURN(key, json::read_string(*item));
            return {};
          }
        }
      }));
  // Dereferencing `space` relies on the field pass having failed unless case 2 ran. This last step
  // can still refuse the combined parts.
  auto target = GraphBindingTarget::create(primitive, std::move(branch_name), std::move(*space), std::move(key));
  if (!target) return binding_read_failure(target.error());
  return std::move(*target);
}

Result<GraphEntityBinding, JsonReadError> read_graph_entity_binding(const JsonContent& value) {
  static constexpr json::FieldSpec kBindingFields[] = {{"target"}};
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields,
                          json::bind_record_fields(value, kBindingFields, "GraphEntityBinding",
                                                   json::ContentSource::buffered, json::RepeatedFields::refused));
  MORVEX_ASSIGN_OR_RETURN(GraphBindingTarget target, read_graph_binding_target(*fields[0]));
  return GraphEntityBinding{std::move(target)};
}

}  // namespace morvex::engine::data::graph
