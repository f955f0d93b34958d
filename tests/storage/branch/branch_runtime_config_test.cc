/*
 * Runs a table of configurations through validate_branch_runtime_config and compares the full
 * error text, so a reworded message fails just like a changed rule. Rows either edit one field of
 * an accepted configuration or spell out all four values to show which fault wins.
 */
#include "storage/branch/branch_runtime_config.h"

#include <gtest/gtest.h>

namespace morvex::storage::branch {
namespace {

// Values are positional, max_level_count first, so reordering the struct's fields would change
// what the cases below mean.
BranchRuntimeConfig good() { return {4, 2, 3, 1024}; }

TEST(BranchRuntimeConfigTest, ChecksFieldsInOrderWithExactMessages) {
  struct Case {
    BranchRuntimeConfig config;
    std::string message;  // empty: accepted
  };
  auto with = [](auto edit) {
    BranchRuntimeConfig c = good();
    edit(c);
    return c;
  };
  // 256 is the largest level count accepted and 257 the first refused. In the last rows several
  // fields are bad at once: {300, 0, 0, 0} reports the level count, not the zeros after it.
  const std::vector<Case> cases = {
      {good(), ""},
      {with([](auto& c) { c.max_level_count = 256; }), ""},
      {with([](auto& c) { c.max_level_count = 0; }),
       "branch runtime configuration field max_level_count is invalid: must be nonzero"},
      {with([](auto& c) { c.max_level_count = 257; }),
       "branch runtime configuration field max_level_count is invalid: must fit in BranchLevel"},
      {with([](auto& c) { c.max_inherited_layers = 0; }),
       "branch runtime configuration field max_inherited_layers is invalid: must be nonzero"},
      {with([](auto& c) { c.max_frozen_tables = 0; }),
       "branch runtime configuration field max_frozen_tables is invalid: must be nonzero"},
      {with([](auto& c) { c.active_rotation_bytes = 0; }),
       "branch runtime configuration field active_rotation_bytes is invalid: must be nonzero"},
      {BranchRuntimeConfig{0, 0, 0, 0},
       "branch runtime configuration field max_level_count is invalid: must be nonzero"},
      {BranchRuntimeConfig{300, 0, 0, 0},
       "branch runtime configuration field max_level_count is invalid: must fit in BranchLevel"},
      {BranchRuntimeConfig{1, 1, 0, 0},
       "branch runtime configuration field max_frozen_tables is invalid: must be nonzero"},
  };
  for (const auto& c : cases) {
    auto result = validate_branch_runtime_config(c.config);
    if (c.message.empty()) {
      EXPECT_TRUE(result.has_value()) << debug_string(c.config);
    } else {
      // Stops here on an unexpected success, because the next checks read error().
      ASSERT_FALSE(result.has_value()) << debug_string(c.config);
      EXPECT_EQ(result.error().kind(), BranchRuntimeError::Kind::InvalidConfig);
      EXPECT_EQ(result.error().to_string(), c.message);
    }
  }
}

}  // namespace
}  // namespace morvex::storage::branch
