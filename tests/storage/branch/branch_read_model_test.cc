// Point reads, range and prefix scans, key history and own commit timestamps
// against the brute-force model, on seeded workloads over every kind of source.
#include <gtest/gtest.h>

#include "branch_read_workload.h"
#include "branch_view_fixture.h"
#include "storage/branch/branch_key_history.h"
#include "storage/branch/branch_point_read.h"
#include "storage/branch/branch_scan.h"

namespace morvex::storage::branch {
namespace branch_read_model_test {
namespace {

using test::ModelAnswer;
using test::ModelBound;
using test::ModelSource;
using table::TableKeyBound;

// Translates the model's placement into the type the real reads report, so that comparisons cover
// where a row was found as well as its contents. The field a means a frozen index, a level or a
// layer index depending on the kind, and b matters only for own tables.
BranchRowSource to_source(const ModelSource& s) {
  switch (s.kind) {
    case ModelSource::Active: return BranchRowSource::active_memtable();
    case ModelSource::Frozen: return BranchRowSource::frozen_memtable(s.a);
    case ModelSource::Own: return BranchRowSource::own_table(static_cast<uint8_t>(s.a), s.b);
    case ModelSource::Inherited: return BranchRowSource::inherited_layer(s.a, s.layer_branch);
  }
  // Not reached for the four enumerators; it gives the function a return value after the switch.
  return BranchRowSource::active_memtable();
}

// Keeps the model's order, so comparing the result with a scan or history checks the sequence of
// rows too.
std::vector<BranchHistoryRow> to_rows(const std::vector<ModelAnswer>& answers) {
  std::vector<BranchHistoryRow> out;
  for (const auto& a : answers) out.push_back({a.row, to_source(a.source)});
  return out;
}

// The version wins if both fields are set, though the test sets at most one. With neither set, the
// read is of the latest state.
BranchReadBound to_bound(const ModelBound& b) {
  if (b.version) return BranchReadBound::at_version(core::CommitVersion(*b.version));
  if (b.timestamp) return BranchReadBound::at_timestamp(core::Timestamp(*b.timestamp));
  return BranchReadBound::latest();
}

std::string describe(const std::optional<BranchVisibleRow>& r) {
  return r ? debug_string(r->row) + " from " + debug_string(r->source) : "nothing";
}

class BranchReadModelTest : public ::testing::TestWithParam<uint32_t> {};

// Builds one random workload twice, as a real view and as a brute-force model, then puts the same
// questions to both.
TEST_P(BranchReadModelTest, EveryReadAgreesWithTheModel) {
  const uint32_t seed = GetParam();
  // This generator also draws the bounds, options and scan ends below, so one seed reproduces a
  // whole run. An added or removed draw shifts each choice after it.
  test::ReadWorkloadGenerator gen(seed);
  // Parity picks the layout and the remainder by 3 the number of inherited layers, so six
  // consecutive seeds cover each pairing. Seed 4, for example, uses by_age with one layer.
  test::ReadWorkload w = gen.generate(/*by_age=*/seed % 2 == 0, /*layer_count=*/seed % 3);
  test::BuiltView built;
  test::ViewBuilder builder(built);
  auto view = builder.build(w);

  // The single default element has neither a version nor a timestamp and stands for a read of the
  // latest state.
  std::vector<ModelBound> bounds{{}};
  // Starts at version 0 and can reach one past the newest version, so bounds at both edges of the
  // history are possible.
  for (uint64_t v = 0; v <= w.max_version + 1; v += 1 + gen.pick(4)) bounds.push_back({v, std::nullopt});
  for (int i = 0; i < 8; ++i) bounds.push_back({std::nullopt, 980 + gen.pick(10 * w.max_version + 60)});

  for (const ModelBound& mb : bounds) {
    const BranchReadBound bound = to_bound(mb);
    // The same user keys are also read in the neighbouring storage space, where the model decides
    // what, if anything, should be found.
    for (uint8_t storage_space : {test::kWorkloadStorageSpace, uint8_t(test::kWorkloadStorageSpace + 1)}) {
      for (const auto& uk : w.user_keys) {
        // The model ignores the branch inside the key and answers for its own, so this id has to
        // be the model's branch or the returned rows would differ.
        PhysicalKey key = test::pkey(uk, test::kWorkloadSpace, storage_space, 0x11);
        for (bool keep : {false, true}) {
          // The two reads differ only when the newest visible version is a tombstone: one returns
          // it, the other returns nothing. An expired value is absent from both, and expiry
          // applies only under a timestamp bound.
          auto got = keep ? read_point_or_tombstone(*view, key, bound) : read_point(*view, key, bound);
          ASSERT_TRUE(got.has_value()) << got.error().to_string();
          auto want = w.model.read_point(key, mb, keep);
          std::optional<BranchVisibleRow> expected;
          if (want) expected = BranchVisibleRow{want->row, to_source(want->source)};
          ASSERT_EQ(*got, expected) << "seed " << seed << " bound " << debug_string(bound) << " key "
                                    << debug_string(key) << " keep " << keep << "\n got " << describe(*got)
                                    << "\n want " << describe(expected);
        }
        // History at a random cap with random options.
        BranchHistoryOptions options;
        // The limit on before_version is exclusive: 5 keeps version 4 and older, and 0 leaves
        // nothing.
        if (gen.chance(30)) options.before_version = core::CommitVersion(gen.pick(w.max_version + 2));
        if (gen.chance(30)) options.limit = gen.pick(4);
        options.include_tombstones = gen.chance(50);
        // Only version bounds cap the history; latest and timestamp bounds leave it open. The cap
        // is inclusive, so a cap of 7 with before_version 7 starts at version 6.
        std::optional<uint64_t> cap = mb.version;
        auto history = collect_history(*view, key,  options, cap ? std::optional(core::CommitVersion(*cap)) : std::nullopt);
        ASSERT_TRUE(history.has_value()) << history.error().to_string();
        std::optional<uint64_t> before;
        if (options.before_version) before = options.before_version->get();
        ASSERT_EQ(*history, to_rows(w.model.history(key, cap, before, options.limit, options.include_tombstones)))
            << "seed " << seed << " history of " << debug_string(key);
      }
    }

    // Scans: ranges and prefixes over random user-key ends, with floors and limits.
    for (int round = 0; round < 6; ++round) {
      auto random_end = [&]() {
        const auto& k = w.user_keys[gen.pick(w.user_keys.size())];
        switch (gen.pick(3)) {
          case 0: return TableKeyBound::unbounded();
          case 1: return TableKeyBound::included(k);
          default: return TableKeyBound::excluded(k);
        }
      };
      TableKeyBound lower = random_end(), upper = random_end();
      auto range = BranchScanBounds::range(w.model.branch, test::kWorkloadSpace,
                                           StorageSpaceId(test::kWorkloadStorageSpace), lower, upper);
      // The two ends are drawn independently and may not form a range that BranchScanBounds
      // accepts. Such a round is dropped whole, including its prefix scan.
      if (!range) continue;
      // Restates the range rule for the model using the key order of the tables. An unbounded end
      // matches none of the four tests and so rejects nothing.
      auto in_range = [&](const std::vector<uint8_t>& k) {
        auto c = [](const auto& a, const auto& b) { return table::compare_key_bytes(a, b); };
        using K = TableKeyBound::Kind;
        if (lower.kind == K::Included && c(k, lower.user_key) < 0) return false;
        if (lower.kind == K::Excluded && c(k, lower.user_key) <= 0) return false;
        if (upper.kind == K::Included && c(k, upper.user_key) > 0) return false;
        if (upper.kind == K::Excluded && c(k, upper.user_key) >= 0) return false;
        return true;
      };
      std::vector<uint8_t> prefix = w.user_keys[gen.pick(w.user_keys.size())];
      // Cuts the key down to a short prefix. A length of zero is allowed, and then in_prefix
      // accepts each key.
      prefix.resize(std::min<size_t>(prefix.size(), gen.pick(3)));
      auto prefix_bounds = BranchScanBounds::prefix(test::pkey(prefix, test::kWorkloadSpace, test::kWorkloadStorageSpace, 0x11));
      auto in_prefix = [&](const std::vector<uint8_t>& k) {
        return k.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), k.begin());
      };
      std::optional<uint64_t> floor;
      // The floor is exclusive and is tested against the newest visible version. With floor 5, a
      // key whose newest version is 5 is dropped, and its older versions do not take its place.
      if (gen.chance(40)) floor = gen.pick(w.max_version + 1);
      std::optional<uint64_t> limit;
      if (gen.chance(60)) limit = gen.pick(5);
      const StorageSpaceId space(test::kWorkloadStorageSpace);

      auto floored = scan_including_tombstones(*view, *range, bound, floor ? std::optional(core::CommitVersion(*floor)) : std::nullopt);
      ASSERT_TRUE(floored.has_value()) << floored.error().to_string();
      ASSERT_EQ(*floored, to_rows(w.model.scan(test::kWorkloadSpace, space, in_range, mb, floor, std::nullopt)))
          << "seed " << seed << " range " << debug_string(*range) << " bound " << debug_string(bound);
      // The limit counts values but not tombstones. With limit 2, a value, a tombstone and another
      // value give three rows, and the scan stops right after the second value.
      auto limited = scan_including_tombstones_visible(*view, prefix_bounds, bound, limit);
      ASSERT_TRUE(limited.has_value()) << limited.error().to_string();
      ASSERT_EQ(*limited, to_rows(w.model.scan(test::kWorkloadSpace, space, in_prefix, mb, std::nullopt, limit)))
          << "seed " << seed << " prefix " << debug_string(prefix_bounds) << " bound " << debug_string(bound);
    }
  }

  // Covers the branch's own rows only. The model skips version 0 and, when a version occurs in
  // several sources, keeps the timestamp met first in read order.
  auto timestamps = own_commit_timestamps(*view);
  ASSERT_TRUE(timestamps.has_value());
  std::map<uint64_t, uint64_t> got;
  for (const auto& [v, t] : *timestamps) got[v.get()] = t.get();
  EXPECT_EQ(got, w.model.own_commit_timestamps()) << "seed " << seed;
}

// The end of the range is exclusive, so the seeds are 1 to 40.
INSTANTIATE_TEST_SUITE_P(Seeds, BranchReadModelTest, ::testing::Range(1u, 41u));

}  // namespace
}  // namespace branch_read_model_test
}  // namespace morvex::storage::branch
