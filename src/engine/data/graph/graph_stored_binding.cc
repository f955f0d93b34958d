/*
 * Converts a node's binding between its validated form and a stored form of plain texts, and moves
 * that stored form to and from JSON. On the way out, binding_to_stored flattens the binding and
 * write_stored_graph_binding writes it. On the way back, read_stored_graph_binding takes the JSON
 * apart, and binding_from_stored must follow before the names can be used as real ones. The
 * functions share no state.
 */
#include "engine/data/graph/graph_stored_binding.h"

#include "core/json/record_reader.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::graph {

namespace json = core::json;

// Has no failure path, since the texts come from names that are already built. A missing branch
// stays missing and is not replaced by a default.
StoredGraphBinding binding_to_stored(const GraphEntityBinding& binding) {
  const GraphBindingTarget& target = binding.target;
  StoredGraphBindingTarget stored{.primitive = target.primitive(),
                                  .branch = std::nullopt,
                                  .space = target.space().as_str(),
                                  .key = target.key()};
  if (target.branch()) stored.branch = target.branch()->as_str();
  return StoredGraphBinding{std::move(stored)};
}

// Takes the stored form by value so that its texts can be moved into the names.
diagnostics::EngineResult<GraphEntityBinding> binding_from_stored(StoredGraphBinding stored) {
  constexpr std::string_view kBindingLoss = engine_codes::kDataLossGraphBindingRecord;
  // Each defect gets the same data loss code and differs only in its message; the error from the
  // failed create call is not passed on.
  auto loss = [&](std::string_view message) {
    return std::unexpected(diagnostics::EngineError::build(kBindingLoss, std::string(message)));
  };
  StoredGraphBindingTarget& target = stored.target;
  std::optional<branch::BranchName> branch_name;
  // Only an absent branch skips the check. An empty text counts as present and goes through
  // BranchName::create like any other.
  if (target.branch) {
    auto parsed = branch::BranchName::create(std::move(*target.branch));
    if (!parsed) return loss("stored graph binding branch is invalid");
    branch_name = std::move(*parsed);
  }
  auto space = kv::ProductSpace::create(std::move(target.space));
  if (!space) return loss("stored graph binding space is invalid");
  auto built = GraphBindingTarget::create(target.primitive, std::move(branch_name), std::move(*space),
                                          std::move(target.key));
  if (!built) return loss("stored graph binding target is invalid");
  return GraphEntityBinding{std::move(*built)};
}

void write_stored_graph_binding(json::JsonWriter& writer, const StoredGraphBinding& binding) {
  const StoredGraphBindingTarget& target = binding.target;
  writer.begin_object();
  writer.key("target");
  writer.begin_object();
  writer.key("primitive");
  writer.string(name(target.primitive));
  writer.key("branch");
  if (target.branch)
    writer.string(*target.branch);
  else
    writer.null();
  writer.key("space");
  writer.string(target.space);
  writer.key("key");
  writer.string(target.key);
  writer.end_object();
  writer.end_object();
}

Result<StoredGraphBindingTarget, json::JsonReadError> read_stored_graph_binding_target(const json::JsonContent& value) {
  // A field's position here is the case number in the switch below, so the two must change
  // together. Branch is the one field marked as not required.
  static constexpr json::FieldSpec kStoredTargetFields[] = {{"primitive"}, {"branch", false}, {"space"}, {"key"}};
  StoredGraphBindingTarget target;
  MORVEX_TRY(json::read_record_fields(
      value, kStoredTargetFields, "StoredGraphBindingTarget", json::ContentSource::buffered,
      json::RepeatedFields::refused, 4,
      [&](size_t field, const json::JsonContent* item) -> Result<void, json::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(target.primitive, read_graph_binding_primitive(*item));
            return {};
          }
          case 1: {
            // Only the optional branch can arrive without an item. The other cases dereference it
            // unchecked, so making another field optional needs this test there too.
            if (item == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(std::string branch_text, json::read_string(*item));
            target.branch = std::move(branch_text);
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(target.space, json::read_string(*item));
            return {};
          }
          // Handles index 3, the key. A fifth field without a case of its own would land here and
          // overwrite the key.
          default: {
            MORVEX_ASSIGN_OR_RETURN(target.key, json::read_string(*item));
            return {};
          }
        }
      }));
  return target;
}

Result<StoredGraphBinding, json::JsonReadError> read_stored_graph_binding(const json::JsonContent& value) {
  static constexpr json::FieldSpec kStoredBindingFields[] = {{"target"}};
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields,
                          json::bind_record_fields(value, kStoredBindingFields, "StoredGraphBinding",
                                                   json::ContentSource::buffered, json::RepeatedFields::refused));
  // Dereferencing the first field relies on target being required: binding has already failed if
  // it is missing.
  MORVEX_ASSIGN_OR_RETURN(StoredGraphBindingTarget target, read_stored_graph_binding_target(*fields[0]));
  return StoredGraphBinding{std::move(target)};
}

}  // namespace morvex::engine::data::graph
