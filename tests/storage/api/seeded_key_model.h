// The rows one space of the seeded branch should hold, kept in step with a
// durable runtime by seeded commits of a few puts and deletes, and checked
// key by key against it. Flush, settle and publication tests share it: each
// drives the runtime through different maintenance and compares the same way.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "storage/api/commit_request.h"
#include "storage/api/storage_runtime.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"

namespace morvex::storage::api::testing {

// How a seeded commit is drawn: 1..max_rows distinct keys, about one in
// `delete_one_in` a delete, put values of min_value_bytes plus up to
// value_spread bytes.
struct SeededCommitShape {
  uint64_t max_rows = 4;
  uint64_t delete_one_in = 6;
  uint64_t min_value_bytes = 40;
  uint64_t value_spread = 400;
};

class SeededKeyModel {
 public:
  SeededKeyModel(uint8_t space, uint64_t keys, SeededCommitShape shape = {})
      : space_(space), keys_(keys), shape_(shape) {}

  static const core::BranchId& branch() {
    static const core::BranchId id = lifecycle::StorageSeededBranch::default_branch_id();
    return id;
  }

  static std::vector<uint8_t> key_bytes(uint64_t key) {
    const std::string text = "k" + std::to_string(key);
    return {text.begin(), text.end()};
  }

  // One seeded commit; false when the runtime refused it (back-pressure),
  // which leaves the model as it was.
  bool commit(StorageRuntime& runtime, std::mt19937_64& random) {
    std::vector<commit::CommitMutation> mutations;
    std::map<uint64_t, std::vector<uint8_t>> next = rows_;
    std::map<uint64_t, bool> touched;
    for (uint64_t r = 1 + random() % shape_.max_rows; r > 0; --r) {
      touched[random() % keys_] = random() % shape_.delete_one_in == 0;
    }
    for (const auto& [key, remove] : touched) {
      if (remove) {
        mutations.push_back(commit::CommitDelete{StorageSpaceId(space_), key_bytes(key)});
        next.erase(key);
      } else {
        std::vector<uint8_t> value(shape_.min_value_bytes + random() % shape_.value_spread,
                                   static_cast<uint8_t>('a' + random() % 26));
        mutations.push_back(commit::CommitPut{StorageSpaceId(space_), key_bytes(key), value, std::nullopt});
        next[key] = std::move(value);
      }
    }
    auto batch = commit::CommitRequest::create(branch(), std::move(mutations), commit::CommitOptions{});
    EXPECT_TRUE(batch.has_value());
    if (!batch.has_value() || !runtime.commit(*batch).has_value()) return false;
    rows_ = std::move(next);
    return true;
  }

  // Every key of the space reads as the model has it (absent or its value).
  void expect_matches(const StorageRuntime& runtime, std::string_view when) const {
    for (uint64_t key = 0; key < keys_; ++key) {
      auto found = runtime.read_point(PointReadRequest{std::nullopt, {space_}, key_bytes(key), branch()});
      ASSERT_TRUE(found.has_value()) << found.error().to_string();
      const auto it = rows_.find(key);
      const bool present = found->has_value() && (*found)->value.has_value();
      ASSERT_EQ(present, it != rows_.end()) << when << ": key " << key;
      if (present) {
        ASSERT_EQ(*(*found)->value, it->second) << when << ": key " << key;
      }
    }
  }

 private:
  uint8_t space_;
  uint64_t keys_;
  SeededCommitShape shape_;
  std::map<uint64_t, std::vector<uint8_t>> rows_;
};

}  // namespace morvex::storage::api::testing
