/*
 * Works out, without writing anything, which collection rows a promotion must put or delete on the
 * target branch and which differences it must report. plan_collection_promotion resolves the base
 * point, builds the list of spaces and runs one CollectionPlanner over it. For each space
 * plan_space reads the stored configurations at the base, the source head and the target head, and
 * plan_collection sorts each key into a case that ends in a mutation, a conflict, both or neither.
 * Results gather in plan_, which is handed out only when no space returned an error. The free
 * functions at the end do the row reading and the vector checks the planner leans on.
 */
#include "engine/data/vector/vector_collection_promotion.h"

#include <algorithm>

#include "engine/control/space_catalog.h"
#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_collection_record.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::vector {

using branch::ConflictKind;
using branch::ConflictStrategyResult;
using branch::PromotionStrategy;
using diagnostics::EngineError;
using diagnostics::EngineResult;
using persistence::RowClass;

namespace vector_collection_promotion {
namespace {

// One collection's stored configuration at one point; absent when none.
using Config = std::optional<RowBytes>;

// Turns a missing row into an absent Config, so a collection not yet created and one already
// deleted look the same to the decision table, and sides can be compared as optionals. The bytes
// are copied.
Config config_in(const CollectionConfigRows& rows, const RowBytes& key) {
  auto found = rows.find(key);
  if (found == rows.end()) return std::nullopt;
  return found->second;
}

// The vector rows of the collection whose row key is `collection_key`.
EngineResult<RowBytes> vector_prefix_of(const kv::ProductSpace& space, std::span<const uint8_t> collection_key) {
  // The collection's name is decoded from its own row key and then encoded again as the leading
  // part of its vector keys. A key that does not decode ends the planning with that error.
  MORVEX_ASSIGN_OR_RETURN(VectorCollectionName name, persistence::decode_vector_collection_name(space, collection_key));
  return persistence::encode_vector_collection_entry_prefix(space, name);
}

// One call's planning: the branches, the base point and the growing plan.
class CollectionPlanner {
 public:
  CollectionPlanner(persistence::StoragePersistence& persistence, const branch::BranchCatalogRecord& source,
                    const branch::BranchCatalogRecord& target, branch::BasePoint base, PromotionStrategy strategy)
      : persistence_(persistence), source_(source), target_(target), base_(std::move(base)), strategy_(strategy) {}

  EngineResult<void> plan_space(const kv::ProductSpace& space, bool deleted);
  // Callable only on an rvalue, since it moves the plan out: take it once, after the last
  // plan_space.
  CollectionPromotionPlan take_plan() && { return std::move(plan_); }

 private:
  // b, s and t are the stored configurations at the base point, the source head and the target
  // head, in that order throughout the class.
  EngineResult<void> plan_collection(const kv::ProductSpace& space, const RowBytes& key, const Config& b,
                                     const Config& s, const Config& t);
  EngineResult<void> target_side_change(const kv::ProductSpace& space, const RowBytes& key, const Config& b,
                                        const Config& s, const Config& t);
  EngineResult<void> modify_delete(const kv::ProductSpace& space, const RowBytes& key, const Config& s,
                                   const Config& t);
  EngineResult<void> carry_over(const kv::ProductSpace& space, const RowBytes& key, const Config& s, const Config& t);
  // Whether vectors live in the target's collection would still be there
  // after the source's side is applied: one the target added since the
  // base, or one the source still holds.
  EngineResult<bool> target_keeps_vectors(std::span<const uint8_t> vector_prefix);

  void conflict(const kv::ProductSpace& space, const RowBytes& key, const Config& s, const Config& t,
                ConflictKind kind);
  void put(const RowBytes& key, const RowBytes& value);
  void remove(const RowBytes& key);

  persistence::StoragePersistence& persistence_;
  // Both records are held by reference and must outlive the planner; the base point is owned.
  const branch::BranchCatalogRecord& source_;
  const branch::BranchCatalogRecord& target_;
  branch::BasePoint base_;
  PromotionStrategy strategy_;
  CollectionPromotionPlan plan_;
};

// Plans all collections of one space. The target is read first because both paths need it; the
// base and the source are read only when the space is not being deleted.
EngineResult<void> CollectionPlanner::plan_space(const kv::ProductSpace& space, bool deleted) {
  // With an empty user key the encoding gives the leading bytes shared by the space's collection
  // keys, so it serves as the scan prefix for all three reads.
  const RowBytes prefix = persistence::encode_user_key(persistence::RowTag::VectorCollection, space.as_str(), {});
  MORVEX_ASSIGN_OR_RETURN(auto on_target,
                          collection_config_rows_at(persistence_, target_.storage_branch_id, prefix, read_latest()));
  if (deleted) {
    // A deleted space loses each collection row the target has, with no comparison against the
    // base or source and no conflict, even where the target changed the row.
    for (const auto& [key, value] : on_target) remove(key);
    return {};
  }
  MORVEX_ASSIGN_OR_RETURN(auto at_base,
                          collection_config_rows_at(persistence_, base_.storage_branch, prefix, base_.read_point));
  MORVEX_ASSIGN_OR_RETURN(auto on_source,
                          collection_config_rows_at(persistence_, source_.storage_branch_id, prefix, read_latest()));
  // The union matters because a collection can exist on one side only, such as one created by the
  // source or deleted by both heads. The set also visits a shared key once and gives the ascending
  // order of the mutations.
  std::set<RowBytes> keys;
  for (const auto* rows : {&at_base, &on_source, &on_target}) {
    for (const auto& [key, value] : *rows) keys.insert(key);
  }
  for (const auto& key : keys) {
    MORVEX_TRY(plan_collection(space, key, config_in(at_base, key), config_in(on_source, key),
                               config_in(on_target, key)));
  }
  return {};
}

// The decision table: the first case that holds decides.
EngineResult<void> CollectionPlanner::plan_collection(const kv::ProductSpace& space, const RowBytes& key,
                                                      const Config& b, const Config& s, const Config& t) {
  // The source left the configuration alone, so there is nothing to carry. If the target differs,
  // by change or deletion, the target's state stands unless it strands vectors the source wrote.
  if (s && b && s == b) {
    if (t == s) return {};
    return target_side_change(space, key, b, s, t);
  }
  // Both heads ended with identical bytes, whatever the base held, so the target already has the
  // result.
  if (s && t && s == t) return {};
  // Absent at both base and source, so the key can only have come from the target, which created
  // the collection.
  if (!s && !b) return target_side_change(space, key, b, s, t);
  // Both heads deleted a collection the base had; the deletion is already in place.
  if (!s && !t) return {};
  if (!t && !b) {
    // Created by the source alone: no vector of the target can depend on it.
    put(key, *s);
    return {};
  }
  // From here the base row exists and the source changed it, while the target deleted it.
  if (!t) return modify_delete(space, key, s, t);
  // The target still equals the base, so only the source acted: it changed the row or, with s
  // absent, deleted it.
  if (b && t == b) return carry_over(space, key, s, t);
  // The mirror case: the source deleted a collection whose configuration the target changed.
  if (!s) return modify_delete(space, key, s, t);
  // What remains is two present, differing configurations, either created separately on each
  // branch or both changed from the base. Example: base dimension 3, source 4, target 5. Neither
  // side is picked and no mutation is planned, whatever the strategy.
  conflict(space, key, s, t, ConflictKind::IncompatibleCollection);
  return {};
}

// Never plans a mutation: the target's configuration is kept, and the only question is whether
// vectors coming from the source would still fit it.
EngineResult<void> CollectionPlanner::target_side_change(const kv::ProductSpace& space, const RowBytes& key,
                                                         const Config& b, const Config& s, const Config& t) {
  // The change judged is base to target, since the source's vectors were written under the base
  // configuration. An absent b or t gives false, so a collection the target created or deleted
  // goes on to the scan for source vectors.
  MORVEX_ASSIGN_OR_RETURN(const bool survive, vectors_survive_config_change(space, key, b, t));
  if (survive) return {};
  MORVEX_ASSIGN_OR_RETURN(const bool carried, source_carries_vectors(persistence_, base_, source_, space, key));
  if (carried) conflict(space, key, s, t, ConflictKind::IncompatibleCollection);
  return {};
}

// One head changed the row and the other deleted it. The conflict is recorded under any strategy;
// Strict stops there, while other strategies go on to plan the source's side.
EngineResult<void> CollectionPlanner::modify_delete(const kv::ProductSpace& space, const RowBytes& key,
                                                    const Config& s, const Config& t) {
  conflict(space, key, s, t, ConflictKind::ModifyDeleteDivergence);
  if (strategy_ == PromotionStrategy::Strict) return {};
  // May add a second conflict for the same key, of kind IncompatibleCollection, when the source's
  // side cannot be applied over the vectors that stay.
  return carry_over(space, key, s, t);
}

// Applies the source's side to the target, a put when s is present and a removal when it is
// absent, but only as far as the vectors remaining in the target allow.
EngineResult<void> CollectionPlanner::carry_over(const kv::ProductSpace& space, const RowBytes& key, const Config& s,
                                                 const Config& t) {
  MORVEX_ASSIGN_OR_RETURN(const RowBytes vector_prefix, vector_prefix_of(space, key));
  MORVEX_ASSIGN_OR_RETURN(const bool keeps, target_keeps_vectors(vector_prefix));
  if (!s) {
    // A collection still holding vectors stays; deleting it would strand them.
    if (!keeps) remove(key);
    return {};
  }
  if (keeps) {
    // The direction is target to source, because the remaining vectors live under t and would be
    // read under s. It is not symmetric: gaining a model passes, losing one does not. With t
    // absent the answer is false, so bringing back a collection over leftover vectors becomes a
    // conflict.
    MORVEX_ASSIGN_OR_RETURN(const bool survive, vectors_survive_config_change(space, key, t, s));
    if (!survive) {
      conflict(space, key, s, t, ConflictKind::IncompatibleCollection);
      return {};
    }
  }
  put(key, *s);
  return {};
}

// Compares keys only, not vector contents. Say the base holds v1 and v2, the source has deleted
// v1, and the target holds v1 and v2: v2 counts because the source still holds it. Had the source
// deleted both, neither would count, but a v3 added by the target would.
EngineResult<bool> CollectionPlanner::target_keeps_vectors(std::span<const uint8_t> vector_prefix) {
  MORVEX_ASSIGN_OR_RETURN(auto on_target,
                          live_vector_keys(persistence_, target_.storage_branch_id, vector_prefix, read_latest()));
  // With no vectors on the target the answer is settled, which saves the two other scans.
  if (on_target.empty()) return false;
  MORVEX_ASSIGN_OR_RETURN(auto at_base,
                          live_vector_keys(persistence_, base_.storage_branch, vector_prefix, base_.read_point));
  MORVEX_ASSIGN_OR_RETURN(auto on_source,
                          live_vector_keys(persistence_, source_.storage_branch_id, vector_prefix, read_latest()));
  return std::any_of(on_target.begin(), on_target.end(),
                     [&](const RowBytes& key) { return !at_base.contains(key) || on_source.contains(key); });
}

// Records a conflict with both heads' values; an absent value means that side has no collection
// row.
void CollectionPlanner::conflict(const kv::ProductSpace& space, const RowBytes& key, const Config& s,
                                 const Config& t, ConflictKind kind) {
  // The identity is the key without the part shared by the whole space. If that part is 12 bytes
  // and the key 20, the last 8 are kept. The min below keeps the start from passing the end of a
  // shorter key.
  const size_t frame = persistence::encode_user_key(persistence::RowTag::VectorCollection, space.as_str(), {}).size();
  // Only a modify/delete divergence under SourceWins is reported as settled by the strategy. An
  // incompatible collection is reported as Refused under every strategy.
  const bool follows_strategy =
      kind == ConflictKind::ModifyDeleteDivergence && strategy_ == PromotionStrategy::SourceWins;
  plan_.conflicts.push_back(branch::PreviewConflict{
      .capability = branch::ComparedCapability::Vector,
      .space = space.as_str(),
      .identity = RowBytes(key.begin() + static_cast<ptrdiff_t>(std::min(frame, key.size())), key.end()),
      .source_value = s,
      .target_value = t,
      .kind = kind,
      .strategy_result = follows_strategy ? ConflictStrategyResult::SourceWins : ConflictStrategyResult::Refused});
}

// The key is the same on every branch; only the storage branch in the address makes this a write
// to the target.
void CollectionPlanner::put(const RowBytes& key, const RowBytes& value) {
  plan_.mutations.push_back(
      persistence::RowPut{persistence::RowAddress{key, target_.storage_branch_id, RowClass::VectorCollection}, value});
}

// Deletes the configuration row alone; vector rows are not touched by this plan.
void CollectionPlanner::remove(const RowBytes& key) {
  plan_.mutations.push_back(
      persistence::RowDelete{persistence::RowAddress{key, target_.storage_branch_id, RowClass::VectorCollection}});
}

bool listed(std::span<const kv::ProductSpace> spaces, const kv::ProductSpace& space) {
  return std::find(spaces.begin(), spaces.end(), space) != spaces.end();
}

}  // namespace
}  // namespace vector_collection_promotion

EngineResult<CollectionPromotionPlan> plan_collection_promotion(persistence::StoragePersistence& persistence,
                                                                const branch::BranchCatalogRecord& source,
                                                                const branch::BranchCatalogRecord& target,
                                                                std::span<const kv::ProductSpace> spaces,
                                                                std::span<const kv::ProductSpace> deleted_spaces,
                                                                PromotionStrategy strategy) {
  using vector_collection_promotion::listed;
  // Resolved once, so every space is compared against the same base point.
  MORVEX_ASSIGN_OR_RETURN(branch::BasePoint base, branch::resolve_base_point(source, target));
  // The caller's spaces come first and keep their order, which fixes the order of the mutations.
  std::vector<kv::ProductSpace> planned(spaces.begin(), spaces.end());
  MORVEX_ASSIGN_OR_RETURN(auto at_base,
                          control::read_space_index_at(persistence, base.storage_branch, base.read_point));
  for (auto& space : at_base) {
    // Spaces known at the base may be missing from the caller's list, and their collections still
    // need planning. The check runs against the growing list, so a space is not appended twice.
    if (!listed(planned, space)) planned.push_back(std::move(space));
  }
  // The base point is moved here, after its last use for the space index.
  vector_collection_promotion::CollectionPlanner planner(persistence, source, target, std::move(base), strategy);
  // `deleted_spaces` only selects how a listed space is planned; it adds no space to the list. The
  // first error returns at once and the partial plan is dropped with the planner.
  for (const auto& space : planned) MORVEX_TRY(planner.plan_space(space, listed(deleted_spaces, space)));
  return std::move(planner).take_plan();
}

// Returns the values undecoded, so the planner's comparisons are on stored bytes and a row that
// merely encodes differently counts as changed.
EngineResult<CollectionConfigRows> collection_config_rows_at(persistence::StoragePersistence& persistence,
                                                             const core::BranchId& storage_branch,
                                                             std::span<const uint8_t> prefix,
                                                             const persistence::ReadSelector& read_point) {
  MORVEX_ASSIGN_OR_RETURN(auto rows, persistence.scan_prefix_inner(storage_branch, RowClass::VectorCollection, prefix,
                                                                   read_point, std::nullopt, std::nullopt));
  CollectionConfigRows configs;
  for (auto& row : rows) {
    // Tested before the value, so that a deleted row is skipped rather than reported as data loss.
    if (row.tombstone) continue;
    if (!row.value) {
      return std::unexpected(EngineError::build(engine_codes::kDataLossVectorCollection,
                                                "stored vector collection row is present but carries no value"));
    }
    configs.insert_or_assign(std::move(row.key), std::move(*row.value));
  }
  return configs;
}

// Decodes both sides under the name from the row key, so a damaged row or one stored under another
// name gives an error, not false. The order of `before` and `after` matters because of the
// embedding model.
EngineResult<bool> vectors_survive_config_change(const kv::ProductSpace& space, std::span<const uint8_t> collection_key,
                                                 const std::optional<RowBytes>& before,
                                                 const std::optional<RowBytes>& after) {
  if (!before || !after) return false;
  MORVEX_ASSIGN_OR_RETURN(VectorCollectionName name, persistence::decode_vector_collection_name(space, collection_key));
  MORVEX_ASSIGN_OR_RETURN(VectorConfig old_config, decode_collection_config(name, *before));
  MORVEX_ASSIGN_OR_RETURN(VectorConfig new_config, decode_collection_config(name, *after));
  const auto& old_model = old_config.embedding_model();
  // With equal dimension and metric, a model going from none to m1 passes, m1 to m1 passes, and m1
  // to none or to m2 fails.
  return old_config.dimension() == new_config.dimension() && old_config.metric() == new_config.metric() &&
         (!old_model || new_config.embedding_model() == old_model);
}

// Compares vector rows by key and stored value. With v1=A at the base, a source holding v1=A gives
// false, while v1=B or an extra v2 gives true.
EngineResult<bool> source_carries_vectors(persistence::StoragePersistence& persistence, const branch::BasePoint& base,
                                          const branch::BranchCatalogRecord& source, const kv::ProductSpace& space,
                                          std::span<const uint8_t> collection_key) {
  MORVEX_ASSIGN_OR_RETURN(const RowBytes prefix, vector_collection_promotion::vector_prefix_of(space, collection_key));
  MORVEX_ASSIGN_OR_RETURN(auto base_rows, persistence.scan_prefix_inner(base.storage_branch, RowClass::Vector, prefix,
                                                                        base.read_point, std::nullopt, std::nullopt));
  // Only live base rows with a value are kept, so a vector deleted at the base and written again
  // by the source counts as new.
  std::map<RowBytes, RowBytes> at_base;
  for (auto& row : base_rows) {
    if (!row.tombstone && row.value) at_base.insert_or_assign(std::move(row.key), std::move(*row.value));
  }
  MORVEX_ASSIGN_OR_RETURN(auto source_rows,
                          persistence.scan_prefix_inner(source.storage_branch_id, RowClass::Vector, prefix,
                                                        read_latest(), std::nullopt, std::nullopt));
  return std::any_of(source_rows.begin(), source_rows.end(), [&](const persistence::PersistenceReadRow& row) {
    // A vector the source deleted brings nothing into the target and so cannot be stranded.
    if (row.tombstone || !row.value) return false;
    auto found = at_base.find(row.key);
    return found == at_base.end() || found->second != *row.value;
  });
}

// Tombstones are dropped because target_keeps_vectors treats each returned key as a vector that is
// really there.
EngineResult<std::set<RowBytes>> live_vector_keys(persistence::StoragePersistence& persistence,
                                                  const core::BranchId& storage_branch,
                                                  std::span<const uint8_t> prefix,
                                                  const persistence::ReadSelector& read_point) {
  MORVEX_ASSIGN_OR_RETURN(auto rows, persistence.scan_prefix_inner(storage_branch, RowClass::Vector, prefix,
                                                                   read_point, std::nullopt, std::nullopt));
  std::set<RowBytes> keys;
  for (auto& row : rows) {
    if (!row.tombstone) keys.insert(std::move(row.key));
  }
  return keys;
}

}  // namespace morvex::engine::data::vector
