/*
 * Looks at a binding target in two ways: a comparison of branch names that reads nothing, and a
 * lookup that turns the target into the row address for its kind and reads that one row. The
 * lookup does not repeat the branch comparison. A key that cannot be parsed ends as a status
 * before storage is read, while a failed read comes back as an error.
 */
#include "engine/data/graph/graph_binding_check.h"

#include <span>

#include "engine/data/json/json_document_id.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::graph {

std::string_view name(GraphBindingTargetStatus status) {
  switch (status) {
    case GraphBindingTargetStatus::Present:
      return "present";
    case GraphBindingTargetStatus::Deleted:
      return "deleted";
    case GraphBindingTargetStatus::Missing:
      return "missing";
    case GraphBindingTargetStatus::MalformedTarget:
      return "malformed_target";
    case GraphBindingTargetStatus::Unsupported:
      return "unsupported";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "unsupported";
}

diagnostics::EngineResult<void> validate_binding_target(std::string_view node_branch,
                                                        const GraphBindingTarget& target) {
  // A target without a branch passes, as it names no other branch to conflict with the node's.
  if (!target.branch() || target.branch()->as_str() == node_branch) return {};
  return std::unexpected(diagnostics::EngineError::build(
      engine_codes::kUnsupportedGraphBindingCrossBranch,
      "graph relationship binding targets branch `" + target.branch()->as_str() + "` but the node lives on branch `" +
          std::string(node_branch) + "`; cross-branch bindings are not supported"));
}

std::optional<uint64_t> event_target_sequence(std::string_view key) {
  // At most one plus is dropped: "+7" gives 7, while "+" and "++7" give nothing. Leading zeros are
  // accepted, so "007" is 7 as well.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the next line cannot wrap. With value 1844674407370955161,
    // digit 5 gives that same bound and passes, making exactly UINT64_MAX; digit 6 lowers the
    // bound by one and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

diagnostics::EngineResult<GraphBindingTargetStatus> binding_target_status(persistence::StoragePersistence& persistence,
                                                                          const branch::BranchCatalogRecord& record,
                                                                          const GraphBindingTarget& target,
                                                                          const ReadSelector& selector) {
  // Starts as a KV address; the JSON and event cases must replace the row class along with the
  // key.
  persistence::RowAddress address{{}, record.storage_branch_id, persistence::RowClass::Kv};
  const std::string& key = target.key();
  switch (target.primitive()) {
    case GraphBindingPrimitive::Kv:
      address.key = persistence::encode_user_key(
          persistence::RowTag::Kv, target.space().as_str(),
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
      break;
    case GraphBindingPrimitive::Json: {
      auto id = json::JsonDocumentId::create(key);
      // The reason the id was refused is dropped, because the caller gets a status and not an
      // error.
      if (!id) return GraphBindingTargetStatus::MalformedTarget;
      address.key = persistence::encode_json_document_key(target.space(), *id);
      address.row_class = persistence::RowClass::JsonDocument;
      break;
    }
    case GraphBindingPrimitive::Event: {
      auto sequence = event_target_sequence(key);
      if (!sequence) return GraphBindingTargetStatus::MalformedTarget;
      address.key = persistence::encode_event_key(target.space(), *sequence);
      address.row_class = persistence::RowClass::Event;
      break;
    }
    case GraphBindingPrimitive::Vector:
    case GraphBindingPrimitive::Graph:
      return GraphBindingTargetStatus::Unsupported;
  }
  MORVEX_ASSIGN_OR_RETURN(auto row, persistence.read_row(address, selector));
  // No row and a tombstone row are different answers, so this test must come before the row is
  // dereferenced.
  if (!row) return GraphBindingTargetStatus::Missing;
  return row->tombstone ? GraphBindingTargetStatus::Deleted : GraphBindingTargetStatus::Present;
}

}  // namespace morvex::engine::data::graph
