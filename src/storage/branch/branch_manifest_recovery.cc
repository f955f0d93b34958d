// The rules a table manifest's tables must obey and their install into an
// empty branch state. The install builds a fresh state, fills and checks it,
// and replaces the caller's state only at the very end.
#include "storage/branch/branch_manifest_recovery.h"

#include <set>
#include <string_view>

#include "core/optional_text.h"
#include "storage/branch/branch_compaction_levels.h"
#include "storage/branch/branch_local_state.h"

namespace morvex::storage::branch {

namespace {
// Faults in the inherited layers get this error kind, while identity, level-count and state faults
// below go through branch_state_error.
BranchRuntimeError layer_error(std::string_view reason) { return branch_error::InvalidInheritedLayer{reason}; }
}  // namespace

Result<void, BranchRuntimeError> validate_manifest_recovery_inherited_layers(
    const core::BranchId& branch_id, const std::vector<BranchInheritedLayer>& layers) {
  // An empty layer list passes. The first broken rule ends the scan, so later layers stay
  // unexamined.
  for (size_t i = 0; i < layers.size(); ++i) {
    const BranchInheritedLayer& layer = layers[i];
    if (layer.source_branch_id() == branch_id) {
      return std::unexpected(layer_error("table manifest inherited layer source branch must differ from branch"));
    }
    // Each layer is compared with those before it, so a repeated source is reported at its second
    // occurrence.
    for (size_t earlier = 0; earlier < i; ++earlier) {
      if (layers[earlier].source_branch_id() == layer.source_branch_id()) {
        return std::unexpected(layer_error("table manifest inherited source branches must be unique"));
      }
    }
    // Equal fork versions are allowed: 9, 9, 4 passes, while 4, 9 fails at index 1. Comparing
    // neighbours is enough, because a list that never rises from one layer to the next is ordered
    // as a whole.
    if (i > 0 && layer.fork_version() > layers[i - 1].fork_version()) {
      return std::unexpected(layer_error("table manifest inherited layers must be nearest-first by fork version"));
    }
    // Only this status is refused. Materializing and Materialized layers are accepted and keep
    // their place in the order.
    if (layer.status() == BranchInheritedLayerStatus::Unavailable) {
      return std::unexpected(layer_error("table manifest recovery cannot install unavailable inherited layers"));
    }
  }
  return {};
}

Result<void, BranchRuntimeError> validate_manifest_recovery_table_identities(
    const BranchLevels& levels, const std::vector<BranchInheritedLayer>& layers) {
  // The set holds views of the identities, not copies, so the tables must stay unchanged until the
  // function returns.
  std::set<std::string_view> seen;
  // `seen` is captured by reference and shared by each call below; that is how a table in the own
  // levels is found to clash with one in a layer.
  auto visit = [&](const BranchLevels& tables) -> Result<void, BranchRuntimeError> {
    for (const auto& level : tables) {
      for (const auto& table : level) {
        if (!seen.insert(table.identity()).second) {
          return std::unexpected(
              branch_state_error("table manifest recovery must not contain duplicate table identities"));
        }
      }
    }
    return {};
  };
  MORVEX_TRY(visit(levels));
  // Layer status is not consulted, so the tables of a Materialized layer count towards uniqueness
  // too.
  for (const auto& layer : layers) MORVEX_TRY(visit(layer.owned_levels()));
  return {};
}

Result<BranchTableManifestRecoveryRequest, BranchRuntimeError> BranchTableManifestRecoveryRequest::create(
    core::BranchId branch_id, BranchLevels levels, std::vector<BranchInheritedLayer> inherited_layers) {
  // Both rules read the arguments before they are moved into the request. Layer rules run first,
  // so input that breaks both reports the layer error.
  MORVEX_TRY(validate_manifest_recovery_inherited_layers(branch_id, inherited_layers));
  MORVEX_TRY(validate_manifest_recovery_table_identities(levels, inherited_layers));
  return BranchTableManifestRecoveryRequest(branch_id, std::move(levels), std::move(inherited_layers));
}

std::string debug_string(const BranchTableManifestRecoveryOutcome& outcome) {
  // A generic lambda, because it formats both a commit version and a timestamp through their
  // get().
  const auto number = [](auto value) { return std::to_string(value.get()); };
  return "BranchTableManifestRecoveryOutcome { max_commit_version: " +
         core::optional_text(outcome.max_commit_version, number) +
         ", timestamp_max: " + core::optional_text(outcome.timestamp_max, number) +
         ", branch_id: " + core::to_string(outcome.branch_id) +
         ", own_table_count: " + std::to_string(outcome.own_table_count) +
         ", inherited_layer_count: " + std::to_string(outcome.inherited_layer_count) +
         ", inherited_table_count: " + std::to_string(outcome.inherited_table_count) + " }";
}

Result<BranchTableManifestRecoveryOutcome, BranchRuntimeError> install_table_manifest_recovery(
    BranchLocalState& state, BranchTableManifestRecoveryRequest request) {
  const core::BranchId& branch_id = state.branch_id();
  const BranchRuntimeConfig& config = state.config();
  if (request.branch_id_ != branch_id) {
    return std::unexpected(branch_state_error("table manifest recovery branch id must match branch state"));
  }
  // The whole state is replaced at the end, so anything it already held would be lost.
  if (!state.is_empty())
    return std::unexpected(branch_state_error("table manifest recovery requires an empty branch table state"));
  // This must precede the resize below, which would silently cut off surplus levels: with a limit
  // of 7, a request of 9 levels would lose the tables of its last two.
  if (request.levels_.size() > config.max_level_count) {
    return std::unexpected(
        branch_state_error("table manifest recovery level count exceeds branch runtime configuration"));
  }
  if (request.inherited_layers_.size() > config.max_inherited_layers) {
    return std::unexpected(
        layer_error("table manifest recovery inherited layer count exceeds branch runtime configuration"));
  }
  MORVEX_ASSIGN_OR_RETURN(BranchLocalState fresh, BranchLocalState::create(branch_id, config));

  BranchLevels levels = std::move(request.levels_);
  // Pads a short manifest with empty levels, so 3 levels under a limit of 7 gain four empty ones.
  levels.resize(config.max_level_count);
  fresh.layout_.replace_levels(std::move(levels));
  fresh.inherited_.assign(std::move(request.inherited_layers_));
  fresh.history_.set_retained_history_floor(request.retained_history_floor);
  fresh.history_.set_timestamp_coverage(request.timestamp_coverage);

  // Level rules were not part of create(), so this is their first run. All three checks look at
  // what `fresh` now holds, not at the request, whose vectors have been moved out.
  MORVEX_TRY(validate_compaction_levels(fresh.levels()));
  MORVEX_TRY(validate_manifest_recovery_inherited_layers(branch_id, fresh.inherited()));
  MORVEX_TRY(validate_manifest_recovery_table_identities(fresh.levels(), fresh.inherited()));
  // Comes after the tables and layers are in place, since the outcome below reads its largest
  // timestamp from the observed facts.
  fresh.refresh_observed_row_facts();
  // The snapshot itself is discarded; only a failure to take it matters here.
  MORVEX_TRY(fresh.reachability_snapshot());
  MORVEX_TRY(fresh.validate_read_view_sources());

  state = std::move(fresh);
  // The values are read back from the installed state. Initialization is positional and the three
  // counts sit side by side, so their order must follow the struct's declaration.
  return BranchTableManifestRecoveryOutcome{state.max_commit_version(),
                                            state.observed_facts().timestamp_max(),
                                            state.branch_id(),
                                            state.own_tables().table_count(),
                                            state.inherited_layers().size(),
                                            state.inherited_layers().table_count()};
}

}  // namespace morvex::storage::branch
