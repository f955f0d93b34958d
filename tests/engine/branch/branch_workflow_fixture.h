// A small writer and model for the branch workflow tests: every write goes
// through the engine's own data services and is mirrored in a per-branch
// model of entity states, so comparisons, previews and promotions can be
// checked against what the model says they must report.
//
// KV states are the value bytes (equal writes compare equal, as stored);
// documents and events get a unique content per write, so two states are
// equal exactly when they come from the same write.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/api/database.h"
#include "engine/branch/branch_service.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::branch::testing {

using api::Database;
using data::kv::KvKey;
using data::kv::ProductSpace;

// Takes the value without a check, so pass only text that is a valid branch name; space() does the
// same for spaces.
inline BranchName name(std::string text) { return BranchName::create(std::move(text)).value(); }
inline ProductSpace space(std::string text) { return ProductSpace::create(std::move(text)).value(); }
inline EntityBytes bytes(std::string_view text) { return EntityBytes(text.begin(), text.end()); }

inline api::DatabaseOpenSettings small_settings() {
  api::DatabaseOpenSettings settings;
  // 64 shifted left by 20 bits is 67108864 bytes, or 64 MiB.
  settings.memory_budget_bytes = uint64_t{64} << 20;
  return settings;
}

// Member order is the sort order, because the defaulted comparison goes through the members as
// declared. Every entity of space `default` thus comes before those of `s1`, whatever its
// capability. Reordering the members would break the expected lists, which are read straight out
// of maps and sets with this key.
struct EntityKey {
  std::string space;
  ComparedCapability capability = ComparedCapability::Kv;
  EntityBytes identity;
  // Results are ordered by space bytes, capability number, identity bytes.
  auto operator<=>(const EntityKey&) const = default;
};

struct ModelState {
  std::string token;      // equal exactly when the stored bytes are equal
  EntityBytes authored;   // what a preview or promotion reports
  // Leaves `authored` out on purpose: events keep it empty, so comparing it would say nothing
  // about them.
  bool operator==(const ModelState& other) const { return token == other.token; }
};

using BranchModel = std::map<EntityKey, ModelState>;

// Each method writes to the engine first and touches the model only once that succeeded. A test
// that writes around this class, or promotes, must bring the model up to date itself before
// relying on it.
class ModelWriter {
 public:
  explicit ModelWriter(Database& db) : db_(db) {}

  // Returns a reference so that a test can replace the whole model after a promotion. An unknown
  // branch gets an empty model.
  BranchModel& model(const std::string& branch) { return models_[branch]; }
  // The version of the last commit made through this writer, or 0 if there was none. Forks and
  // promotions do not change it.
  uint64_t last_version(const std::string& branch) { return last_versions_[branch]; }
  void fork(const std::string& from, const std::string& to) {
    auto branches = db_.branches();
    ASSERT_OK(branches);
    ASSERT_OK(branches->fork_current(name(from), name(to)));
    // Copies the states, so later writes to either branch leave the other's model alone. The
    // assignment may insert `to` while referring to `from`, which is fine because std::map keeps
    // references valid on insertion.
    models_[to] = models_[from];
  }

  void kv_put(const std::string& branch, const std::string& in, const std::string& key, const std::string& value) {
    auto kv = db_.kv(name(branch), space(in));
    ASSERT_OK(kv);
    auto put = kv->put(KvKey::from_text(key).value(), bytes(value));
    ASSERT_OK(put);
    last_versions_[branch] = put->commit.version.get();
    models_[branch][{in, ComparedCapability::Kv, bytes(key)}] = {value, bytes(value)};
  }

  void kv_remove(const std::string& branch, const std::string& in, const std::string& key) {
    auto kv = db_.kv(name(branch), space(in));
    ASSERT_OK(kv);
    auto removed = kv->remove(KvKey::from_text(key).value());
    ASSERT_OK(removed);
    // A removal can succeed without a commit. The last version then stays, and erasing an absent
    // key from the model does nothing.
    if (removed->commit) last_versions_[branch] = removed->commit->version.get();
    models_[branch].erase({in, ComparedCapability::Kv, bytes(key)});
  }

  void json_set(const std::string& branch, const std::string& in, const std::string& id) {
    auto docs = db_.json(name(branch), space(in));
    ASSERT_OK(docs);
    // The counter makes each document unique, even when both sides set the same id. It is raised
    // once here, and the token below uses the same number: write 3 on `f` stores {"b":"f","w":3}
    // with token "w3".
    const nlohmann::json value = {{"w", ++writes_}, {"b", branch}};
    auto set = docs->writes().set_or_create(data::json::JsonDocumentId::create(id).value(),
                                            data::json::JsonPath::root(), value);
    ASSERT_OK(set);
    last_versions_[branch] = set->commit.version.get();
    models_[branch][{in, ComparedCapability::Json, bytes(id)}] = {"w" + std::to_string(writes_), bytes(value.dump())};
  }

  void json_delete(const std::string& branch, const std::string& in, const std::string& id) {
    auto docs = db_.json(name(branch), space(in));
    ASSERT_OK(docs);
    auto removed = docs->writes().delete_document(data::json::JsonDocumentId::create(id).value());
    ASSERT_OK(removed);
    if (removed->commit) last_versions_[branch] = removed->commit->version.get();
    models_[branch].erase({in, ComparedCapability::Json, bytes(id)});
  }

  void event_append(const std::string& branch, const std::string& in) {
    auto events = db_.events(name(branch), space(in));
    ASSERT_OK(events);
    auto appended = events->append(data::event::EventType::create("tick").value(),
                                   data::event::EventPayload::create(nlohmann::json{{"w", ++writes_}}).value());
    ASSERT_OK(appended);
    last_versions_[branch] = appended->commit.version.get();
    // The sequence as eight bytes, highest first, so byte order equals numeric order. Sequence 258
    // becomes 00 00 00 00 00 00 01 02.
    EntityBytes identity(8, 0);
    for (int i = 0; i < 8; ++i) identity[7 - i] = static_cast<uint8_t>(appended->sequence >> (8 * i));
    // No authored value is kept, since promotable() leaves events out of everything that reports
    // one.
    models_[branch][{in, ComparedCapability::Event, identity}] = {"w" + std::to_string(writes_), {}};
  }

 private:
  Database& db_;
  std::map<std::string, BranchModel> models_;
  std::map<std::string, uint64_t> last_versions_;
  // Shared by documents and events on all branches, so a token never repeats between two writes.
  uint64_t writes_ = 0;
};

// The comparison's entries without versions: (space, capability) -> added, removed, modified identities.
using ComparisonShape =
    std::map<std::pair<std::string, ComparedCapability>,
             std::tuple<std::vector<EntityBytes>, std::vector<EntityBytes>, std::vector<EntityBytes>>>;

inline ComparisonShape shape_of(const BranchComparison& comparison) {
  ComparisonShape shape;
  for (const auto& entry : comparison.spaces) {
    // Creates the map entry even if all three lists are empty. An entry without changes would
    // therefore show up as a difference from expected_shape, which adds one only for an actual
    // change.
    auto& [added, removed, modified] = shape[{entry.space, entry.capability}];
    for (const auto& e : entry.added) added.push_back(e.identity);
    for (const auto& e : entry.removed) removed.push_back(e.identity);
    for (const auto& e : entry.modified) modified.push_back(e.identity);
  }
  return shape;
}

// What comparing branch A (model `a`) with branch B (model `b`) must report.
inline ComparisonShape expected_shape(const BranchModel& a, const BranchModel& b) {
  ComparisonShape shape;
  // The walk follows key order, so each list comes out sorted by identity as the comparison must
  // return it.
  for (const auto& [key, state] : b) {
    auto found = a.find(key);
    if (found == a.end()) {
      std::get<0>(shape[{key.space, key.capability}]).push_back(key.identity);
    } else if (!(found->second == state)) {
      std::get<2>(shape[{key.space, key.capability}]).push_back(key.identity);
    }
  }
  for (const auto& [key, state] : a) {
    // Covers what the first loop cannot see, the entities that only A has.
    if (!b.contains(key)) std::get<1>(shape[{key.space, key.capability}]).push_back(key.identity);
  }
  return shape;
}

// Of the capabilities ModelWriter writes, this leaves out events: they are compared but not
// promoted.
inline bool promotable(ComparedCapability capability) {
  return capability == ComparedCapability::Kv || capability == ComparedCapability::Json;
}

inline bool same(const BranchModel& model, const BranchModel& other, const EntityKey& key) {
  auto left = model.find(key);
  auto right = other.find(key);
  // Absent on both sides counts as the same, absent on one side as a difference. This also keeps
  // the end iterators from being dereferenced below.
  if (left == model.end() || right == other.end()) return (left == model.end()) == (right == other.end());
  return left->second == right->second;
}

// The promotable entities of the three models, in result order.
inline std::vector<EntityKey> promotable_keys(const BranchModel& base, const BranchModel& source,
                                              const BranchModel& target) {
  // The set drops keys found in several models and sorts the rest. Taking all three models in also
  // catches an entity deleted on one or both sides.
  std::set<EntityKey> keys;
  for (const auto* model : {&base, &source, &target}) {
    for (const auto& [key, state] : *model) {
      if (promotable(key.capability)) keys.insert(key);
    }
  }
  return {keys.begin(), keys.end()};
}

inline std::vector<PreviewConflict> expected_conflicts(const BranchModel& base, const BranchModel& source,
                                                       const BranchModel& target, PromotionStrategy strategy) {
  std::vector<PreviewConflict> conflicts;
  for (const auto& key : promotable_keys(base, source, target)) {
    // A conflict needs a change on both sides with different results. From "base", the pair
    // "source" and "target" is one; "both" written on each side is not, nor is a deletion on each
    // side.
    if (same(source, base, key) || same(target, base, key) || same(source, target, key)) continue;
    auto s = source.find(key);
    auto t = target.find(key);
    PreviewConflict conflict{.capability = key.capability,
                             .space = key.space,
                             .identity = key.identity,
                             .source_value = std::nullopt,
                             .target_value = std::nullopt,
                             .kind = ConflictKind::ValueDivergence,
                             .strategy_result = strategy == PromotionStrategy::Strict
                                                    ? ConflictStrategyResult::Refused
                                                    : ConflictStrategyResult::SourceWins};
    // A side that deleted the entity keeps its value at nullopt.
    if (s != source.end()) conflict.source_value = s->second.authored;
    if (t != target.end()) conflict.target_value = t->second.authored;
    // At most one side can be missing here, as a key absent from both was skipped above as the
    // same.
    if (s == source.end() || t == target.end()) conflict.kind = ConflictKind::ModifyDeleteDivergence;
    conflicts.push_back(std::move(conflict));
  }
  return conflicts;
}

}  // namespace morvex::engine::branch::testing
