#include <gtest/gtest.h>

#include <random>

#include "engine/branch/branch_service.h"
#include "engine/branch/branch_workflow_fixture.h"
#include "fixtures/engine_values.h"

namespace morvex::engine::branch {
namespace {

using namespace branch::testing;

using test::expect_error;

// One random step on one side: KV puts from a small value set (so both sides
// sometimes write the same bytes), KV deletes, document writes and deletes,
// event appends, over two spaces.
void random_step(ModelWriter& writer, const std::string& branch, std::mt19937_64& random) {
  const std::string in = random() % 3 == 0 ? "s1" : "default";
  const uint64_t pick = random() % 10;
  if (pick < 4) {
    writer.kv_put(branch, in, "k" + std::to_string(random() % 30), std::string(1, static_cast<char>('a' + random() % 3)));
  } else if (pick < 6) {
    writer.kv_remove(branch, in, "k" + std::to_string(random() % 30));
  } else if (pick < 8) {
    writer.json_set(branch, in, "d" + std::to_string(random() % 10));
  } else if (pick < 9) {
    writer.json_delete(branch, in, "d" + std::to_string(random() % 10));
  } else {
    writer.event_append(branch, in);
  }
}

// The model after a "source_wins" promotion: every promotable entity the
// source changed since the base takes the source's state; the rest of the
// target (its own changes, its events) stays.
BranchModel promoted(const BranchModel& base, const BranchModel& source, const BranchModel& target) {
  BranchModel result = target;
  for (const auto& key : promotable_keys(base, source, target)) {
    if (same(source, base, key)) continue;
    auto s = source.find(key);
    if (s == source.end()) {
      result.erase(key);
    } else {
      result[key] = s->second;
    }
  }
  return result;
}

struct ExpectedPromotion {
  std::vector<PromotedEntity> applied;
  std::vector<PromotedEntity> deleted;
};

ExpectedPromotion expected_promotion(const BranchModel& base, const BranchModel& source, const BranchModel& target) {
  ExpectedPromotion expected;
  for (const auto& key : promotable_keys(base, source, target)) {
    if (same(source, base, key) || same(source, target, key)) continue;
    auto s = source.find(key);
    PromotedEntity entity{.capability = key.capability, .space = key.space, .identity = key.identity, .value = {}};
    if (s == source.end()) {
      expected.deleted.push_back(entity);
    } else {
      entity.value = s->second.authored;
      expected.applied.push_back(entity);
    }
  }
  return expected;
}

bool json_changed(const BranchModel& base, const BranchModel& source) {
  for (const auto& key : promotable_keys(base, source, source)) {
    if (key.capability == ComparedCapability::Json && !same(source, base, key)) return true;
  }
  return false;
}

void check_comparison(Database& db, BranchService& branches, const std::string& a, const std::string& b,
                      ModelWriter& writer) {
  ASSERT_OK_AND_ASSIGN(auto comparison, branches.compare(name(a), name(b), std::nullopt));
  EXPECT_EQ(comparison.branch_a, a);
  EXPECT_EQ(comparison.branch_b, b);
  EXPECT_EQ(shape_of(comparison), expected_shape(writer.model(a), writer.model(b))) << a << " vs " << b;
  // Entries in space, then capability order, each list by identity.
  for (size_t i = 1; i < comparison.spaces.size(); ++i) {
    const auto& before = comparison.spaces[i - 1];
    const auto& after = comparison.spaces[i];
    EXPECT_LT(std::tie(before.space, before.capability), std::tie(after.space, after.capability));
  }
  // Versions: B's row for added and modified, A's for removed.
  for (const auto& entry : comparison.spaces) {
    if (entry.capability != ComparedCapability::Kv) continue;
    auto version_on = [&](const std::string& branch, const EntityBytes& identity) {
      auto kv = db.kv(name(branch), space(entry.space));
      auto value = kv->get_versioned(KvKey::create(identity).value());
      return value.has_value() && value->has_value() ? (*value)->version.get() : 0;
    };
    for (const auto& e : entry.added) EXPECT_EQ(e.version, version_on(b, e.identity));
    for (const auto& e : entry.modified) EXPECT_EQ(e.version, version_on(b, e.identity));
    for (const auto& e : entry.removed) EXPECT_EQ(e.version, version_on(a, e.identity));
  }
}

// Both sides of a fork change KV entries, documents and events; comparison,
// preview and both promotion strategies answer what the model says, twice
// in a row (the second round starts from the promoted source state).
TEST(BranchWorkflowModelTest, CompareThenPreviewThenPromoteAgreeWithTheModel) {
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small_settings()));
  ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
  ModelWriter writer(*db);
  std::mt19937_64 random(30);
  for (int i = 0; i < 30; ++i) random_step(writer, "default", random);
  writer.kv_put("default", "default", "vd", "base");
  writer.kv_put("default", "default", "md", "base");
  writer.kv_put("default", "s1", "same", "base");
  writer.json_set("default", "default", "doc");
  writer.fork("default", "f");
  BranchModel base = writer.model("f");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 40; ++i) {
      random_step(writer, "f", random);
      random_step(writer, "default", random);
    }
    if (round == 0) {
      // Sure conflicts of both kinds, and one change made identically on both sides.
      writer.kv_put("f", "default", "vd", "source");
      writer.kv_put("default", "default", "vd", "target");
      writer.kv_remove("f", "default", "md");
      writer.kv_put("default", "default", "md", "target");
      writer.kv_put("f", "s1", "same", "both");
      writer.kv_put("default", "s1", "same", "both");
      writer.json_set("f", "default", "doc");
      writer.json_set("default", "default", "doc");
    } else {
      writer.kv_put("f", "default", "vd", "source again");
      writer.kv_put("default", "default", "vd", "target again");
    }
    const BranchModel source = writer.model("f");
    const BranchModel target = writer.model("default");
    check_comparison(*db, branches, "default", "f", writer);
    check_comparison(*db, branches, "f", "default", writer);
    check_comparison(*db, branches, "f", "f", writer);

    const auto strict_conflicts = expected_conflicts(base, source, target, PromotionStrategy::Strict);
    ASSERT_FALSE(strict_conflicts.empty());
    ASSERT_OK_AND_ASSIGN(auto preview, branches.preview(name("f"), name("default"), PromotionStrategy::Strict));
    EXPECT_EQ(preview.source, "f");
    EXPECT_EQ(preview.target, "default");
    EXPECT_EQ(preview.strategy, PromotionStrategy::Strict);
    EXPECT_EQ(preview.conflicts, strict_conflicts);
    EXPECT_EQ(preview.coverage.spaces_covered, (std::vector<std::string>{"default", "s1"}));
    EXPECT_EQ(preview.coverage.capabilities_covered,
              (std::vector<ComparedCapability>{ComparedCapability::Kv, ComparedCapability::Json,
                                               ComparedCapability::Vector}));
    EXPECT_EQ(preview.coverage.capabilities_unsupported.size(), 6u);
    std::vector<DerivedStateReport> derived;
    if (json_changed(base, source)) derived.push_back({ComparedCapability::Json, DerivedStateDisposition::RebuildRequired});
    EXPECT_EQ(preview.coverage.derived_state, derived);
    const BranchCatalogRecord target_before = db->control_plane().catalog().at(name("default"));
    if (round == 0) {
      EXPECT_EQ(preview.branch_point, db->control_plane().catalog().at(name("f")).parent->fork_version.get());
    } else {
      EXPECT_EQ(preview.branch_point, target_before.merge_parent->source_merged_version->get());
    }

    // The other direction (the target was forked from the source) reads the
    // same base in the first round; later it still starts from the fork,
    // since only "default" records the promotion.
    if (round == 0) {
      ASSERT_OK_AND_ASSIGN(auto reverse, branches.preview(name("default"), name("f"), PromotionStrategy::SourceWins));
      EXPECT_EQ(reverse.branch_point, preview.branch_point);
      EXPECT_EQ(reverse.conflicts, expected_conflicts(base, target, source, PromotionStrategy::SourceWins));
    }

    // "strict" refuses and writes nothing.
    ASSERT_OK(branches.fork_current(name("default"), name("snapshot")));
    expect_error(branches.promote(name("f"), name("default"), PromotionStrategy::Strict), "conflict.engine.promotion",
                 "promotion of `f` into `default` refused: " + std::to_string(strict_conflicts.size()) +
                     " conflict(s)");
    ASSERT_OK_AND_ASSIGN(auto untouched, branches.compare(name("snapshot"), name("default"), std::nullopt));
    EXPECT_TRUE(untouched.spaces.empty());
    EXPECT_EQ(db->control_plane().catalog().at(name("default")), target_before);
    ASSERT_OK(branches.remove(name("snapshot")));

    // "source_wins" writes the source's changes and reports the conflicts it overrode.
    ASSERT_OK_AND_ASSIGN(auto outcome, branches.promote(name("f"), name("default"), PromotionStrategy::SourceWins));
    const auto expected = expected_promotion(base, source, target);
    EXPECT_EQ(outcome.applied, expected.applied);
    EXPECT_EQ(outcome.deleted, expected.deleted);
    EXPECT_EQ(outcome.conflicts, expected_conflicts(base, source, target, PromotionStrategy::SourceWins));
    EXPECT_EQ(outcome.branch_point, preview.branch_point);
    EXPECT_EQ(outcome.coverage.derived_state, preview.coverage.derived_state);
    ASSERT_TRUE(outcome.target_version.has_value() && outcome.target_timestamp.has_value());
    for (const auto& entity : outcome.applied) EXPECT_NE(entity.capability, ComparedCapability::Event);
    writer.model("default") = promoted(base, source, target);
    check_comparison(*db, branches, "default", "f", writer);

    // The merge parent records the commit and the source state it promoted.
    const auto& record = db->control_plane().catalog().at(name("default"));
    ASSERT_TRUE(record.merge_parent.has_value());
    EXPECT_EQ(record.merge_parent->source_name, name("f"));
    EXPECT_EQ(record.merge_parent->source_branch_id, db->control_plane().catalog().at(name("f")).branch_id);
    EXPECT_EQ(record.merge_parent->merged_version, *outcome.target_version);
    EXPECT_EQ(record.merge_parent->merged_timestamp, outcome.target_timestamp);
    EXPECT_EQ(record.merge_parent->source_merged_version, core::CommitVersion(writer.last_version("f")));
    EXPECT_EQ(record.parent, target_before.parent);

    // Right after the promotion the source holds nothing new: no conflicts, nothing to write.
    ASSERT_OK_AND_ASSIGN(auto after, branches.preview(name("f"), name("default"), PromotionStrategy::Strict));
    EXPECT_TRUE(after.conflicts.empty());
    EXPECT_TRUE(after.coverage.derived_state.empty());
    ASSERT_OK_AND_ASSIGN(auto again, branches.promote(name("f"), name("default"), PromotionStrategy::Strict));
    EXPECT_TRUE(again.applied.empty() && again.deleted.empty());
    EXPECT_FALSE(again.target_version.has_value());
    EXPECT_EQ(db->control_plane().catalog().at(name("default")).merge_parent, record.merge_parent);
    base = writer.model("f");
  }
}

// Lookups and lineage: the refusals come before anything is read.
TEST(BranchWorkflowTest, RefusalsOfLookupAndLineage) {
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small_settings()));
  ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
  ASSERT_OK(branches.fork_current(name("default"), name("left")));
  ASSERT_OK(branches.fork_current(name("default"), name("right")));
  ASSERT_OK(branches.fork_current(name("left"), name("grandchild")));
  ASSERT_OK(branches.fork_current(name("default"), name("gone")));
  ASSERT_OK(branches.remove(name("gone")));
  const auto no_point = "no branch point: the two branches are not in a direct fork lineage";
  for (auto [source, target] : std::vector<std::pair<std::string, std::string>>{
           {"left", "right"}, {"grandchild", "default"}, {"left", "left"}}) {
    SCOPED_TRACE(source + " into " + target);
    expect_error(branches.preview(name(source), name(target), PromotionStrategy::Strict),
                 "invalid_argument.engine.branch_point", no_point);
    expect_error(branches.promote(name(source), name(target), PromotionStrategy::SourceWins),
                 "invalid_argument.engine.branch_point", no_point);
  }
  for (auto [first, second, missing] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"nope", "also", "nope"}, {"left", "gone", "gone"}, {"gone", "nope", "gone"}}) {
    const std::string message = "branch `" + missing + "` does not exist";
    expect_error(branches.compare(name(first), name(second), std::nullopt), "not_found.engine.branch", message);
    expect_error(branches.preview(name(first), name(second), PromotionStrategy::Strict), "not_found.engine.branch",
                 message);
    expect_error(branches.promote(name(first), name(second), PromotionStrategy::Strict), "not_found.engine.branch",
                 message);
  }
  // Siblings still compare; a fork with nothing changed compares empty and promotes nothing.
  ASSERT_OK_AND_ASSIGN(auto siblings, branches.compare(name("left"), name("right"), std::nullopt));
  EXPECT_TRUE(siblings.spaces.empty());
  const auto before = db->control_plane().catalog().at(name("default"));
  ASSERT_OK_AND_ASSIGN(auto nothing, branches.promote(name("left"), name("default"), PromotionStrategy::Strict));
  EXPECT_FALSE(nothing.target_version.has_value());
  EXPECT_FALSE(nothing.target_timestamp.has_value());
  EXPECT_TRUE(nothing.applied.empty() && nothing.deleted.empty() && nothing.conflicts.empty());
  EXPECT_EQ(db->control_plane().catalog().at(name("default")), before);
}

// Promotion carries the source's space catalog: a space new on the source is
// registered by the promotion commit; a space the source dropped goes too,
// unless the target keeps live content promotion does not write (events).
TEST(BranchWorkflowTest, PromotionRegistersAndRemovesSpaces) {
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small_settings()));
  ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
  ModelWriter writer(*db);
  writer.kv_put("default", "dropped", "k", "v");
  writer.kv_put("default", "kept", "k", "v");
  writer.fork("default", "f");
  writer.kv_put("f", "fresh", "n", "new");
  writer.event_append("f", "fresh");
  ASSERT_OK_AND_ASSIGN(auto spaces_f, db->spaces(name("f")));
  ASSERT_OK(spaces_f.remove(space("dropped"), true));
  ASSERT_OK(spaces_f.remove(space("kept"), true));
  writer.event_append("default", "kept");

  ASSERT_OK_AND_ASSIGN(auto outcome, branches.promote(name("f"), name("default"), PromotionStrategy::Strict));
  EXPECT_EQ(outcome.applied, (std::vector<PromotedEntity>{{ComparedCapability::Kv, "fresh", bytes("n"), bytes("new")}}));
  EXPECT_EQ(outcome.deleted, (std::vector<PromotedEntity>{{ComparedCapability::Kv, "dropped", bytes("k"), std::nullopt},
                                                          {ComparedCapability::Kv, "kept", bytes("k"), std::nullopt}}));
  ASSERT_OK_AND_ASSIGN(auto spaces_default, db->spaces(name("default")));
  ASSERT_OK_AND_ASSIGN(auto listed, spaces_default.list());
  EXPECT_EQ(listed, (std::vector<ProductSpace>{space("default"), space("fresh"), space("kept")}));
  // Events are compared, never promoted: the source's event is still only there.
  ASSERT_OK_AND_ASSIGN(auto comparison, branches.compare(name("default"), name("f"), std::nullopt));
  ASSERT_EQ(comparison.spaces.size(), 2u);
  EXPECT_EQ(comparison.spaces[0].space, "fresh");
  EXPECT_EQ(comparison.spaces[0].capability, ComparedCapability::Event);
  EXPECT_EQ(comparison.spaces[0].added.size(), 1u);
  EXPECT_EQ(comparison.spaces[1].space, "kept");
  EXPECT_EQ(comparison.spaces[1].removed.size(), 1u);
}

// A comparison at a timestamp reads both branches as they were then.
TEST(BranchWorkflowTest, CompareAtTimestamp) {
  ASSERT_OK_AND_ASSIGN(auto db, Database::open_cache(small_settings()));
  ASSERT_OK_AND_ASSIGN(auto branches, db->branches());
  ModelWriter writer(*db);
  writer.kv_put("default", "default", "a", "1");
  writer.fork("default", "f");
  ASSERT_OK_AND_ASSIGN(auto kv, db->kv(name("f"), space("default")));
  ASSERT_OK_AND_ASSIGN(auto first, kv.put(KvKey::from_text("b").value(), bytes("2")));
  ASSERT_OK(kv.put(KvKey::from_text("a").value(), bytes("changed")));
  // A timestamp past a branch's newest commit is outside its history: write on both sides.
  writer.kv_put("default", "default", "later", "x");
  ASSERT_OK_AND_ASSIGN(auto then, branches.compare(name("default"), name("f"), first.commit.timestamp));
  EXPECT_EQ(shape_of(then), (ComparisonShape{{{"default", ComparedCapability::Kv}, {{bytes("b")}, {}, {}}}}));
  ASSERT_OK_AND_ASSIGN(auto now, branches.compare(name("default"), name("f"), std::nullopt));
  EXPECT_EQ(shape_of(now),
            (ComparisonShape{{{"default", ComparedCapability::Kv}, {{bytes("b")}, {bytes("later")}, {bytes("a")}}}}));
}

}  // namespace
}  // namespace morvex::engine::branch
