// Binding targets: the same-branch rule a bound node must meet, and the
// status of KV, JSON-document and event targets read from raw rows written
// through the persistence bridge.
#include "engine/data/graph/graph_binding_check.h"

#include <gtest/gtest.h>

#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

// The node's branch is the first argument and the target comes second. A target passes when it is
// built without a branch or names the node's own branch; any other name is refused.
TEST(GraphBindingCheckTest, OnlyTheNodesOwnBranchMayBeNamed) {
  EXPECT_OK(validate_binding_target("main", binding_to(GraphBindingPrimitive::Kv, "k").target));
  EXPECT_OK(validate_binding_target("main", binding_to(GraphBindingPrimitive::Event, "x", "main").target));
  // Both the error code and the full message are compared, so rewording the message breaks this
  // test. The target's branch is quoted first, then the node's.
  test::expect_error(validate_binding_target("main", binding_to(GraphBindingPrimitive::Json, "d", "dev").target),
                     "unsupported.engine.graph_binding_cross_branch",
                     "graph relationship binding targets branch `dev` but the node lives on branch `main`; "
                     "cross-branch bindings are not supported");
}

// A key yields a sequence only if it is digits with at most one leading plus and the number fits
// in 64 unsigned bits. Nothing is trimmed, so a leading space gives nullopt.
TEST(GraphBindingCheckTest, EventKeysAreUnsignedDecimalSequences) {
  struct EventKeyCase {
    std::string_view key;
    std::optional<uint64_t> sequence;
  };
  // The two long keys straddle the limit: 18446744073709551615 is UINT64_MAX and parses, while one
  // more must give nullopt instead of wrapping to 0.
  for (const auto& c : std::vector<EventKeyCase>{{"42", 42},
                                                 {"+42", 42},
                                                 {"0", 0},
                                                 {"18446744073709551615", UINT64_MAX},
                                                 {"18446744073709551616", std::nullopt},
                                                 {"", std::nullopt},
                                                 {"+", std::nullopt},
                                                 {"-1", std::nullopt},
                                                 {"1.5", std::nullopt},
                                                 {"++1", std::nullopt},
                                                 {" 1", std::nullopt}}) {
    EXPECT_EQ(event_target_sequence(c.key), c.sequence) << c.key;
  }
}

TEST(GraphBindingCheckTest, StatusFollowsTheTargetRowAsOfTheSelector) {
  GraphStore store(false);
  auto record = store.record();
  // The rows go into the same space that the targets below name; with different spaces the lookups
  // would find nothing and report Missing.
  auto other = test::space("other");
  const auto kv_key = persistence::encode_user_key(persistence::RowTag::Kv, other.as_str(), RowBytes{'k'});
  const auto json_key = persistence::encode_json_document_key(other, test::id("doc"));
  const auto event_key = persistence::encode_event_key(other, 42);
  // This commit writes the unrelated key "w" so that there is a version older than the target
  // rows, at which "k" has never existed.
  const uint64_t earlier = store.commit_raw({persistence::RowPut{
      store.address(persistence::encode_user_key(persistence::RowTag::Kv, other.as_str(), RowBytes{'w'}), RowClass::Kv),
      {0}}});
  // One commit writes all three rows, so they share a version. Each value is a single byte, and
  // Present is expected for the row being there.
  const uint64_t written = store.commit_raw({
      persistence::RowPut{store.address(kv_key, RowClass::Kv), {1}},
      persistence::RowPut{store.address(json_key, RowClass::JsonDocument), {2}},
      persistence::RowPut{store.address(event_key, RowClass::Event), {3}},
  });
  // Deleting in a later commit gives "k" three states: Missing at `earlier`, Present at `written`
  // and Deleted at the latest version.
  store.commit_raw({persistence::RowDelete{store.address(kv_key, RowClass::Kv)}});

  struct StatusCase {
    GraphBindingPrimitive primitive;
    std::string key;
    ReadSelector selector;
    GraphBindingTargetStatus status;
  };
  const auto at_written = read_at_version(core::CommitVersion(written));
  const auto before = read_at_version(core::CommitVersion(earlier));
  using S = GraphBindingTargetStatus;
  using P = GraphBindingPrimitive;
  // "+42" and "42" reach the same event row. "43" is well formed but has no row, so it is Missing,
  // whereas "-42" gives no sequence at all and is MalformedTarget.
  for (const auto& c : std::vector<StatusCase>{
           {P::Kv, "k", at_written, S::Present},
           {P::Kv, "k", read_latest(), S::Deleted},
           {P::Kv, "k", before, S::Missing},
           {P::Kv, "never", read_latest(), S::Missing},
           {P::Json, "doc", read_latest(), S::Present},
           {P::Json, "nope", read_latest(), S::Missing},
           {P::Event, "42", read_latest(), S::Present},
           {P::Event, "+42", read_latest(), S::Present},
           {P::Event, "43", read_latest(), S::Missing},
           {P::Event, "-42", read_latest(), S::MalformedTarget},
           {P::Event, "18446744073709551616", read_latest(), S::MalformedTarget},
           {P::Vector, "k", read_latest(), S::Unsupported},
           {P::Graph, "k", read_latest(), S::Unsupported},
       }) {
    auto target = binding_to(c.primitive, c.key, std::nullopt, "other").target;
    ASSERT_OK_AND_ASSIGN(auto status, binding_target_status(store.persistence(), record, target, c.selector));
    // Names are compared so that a failure prints readable statuses.
    EXPECT_EQ(name(status), name(c.status)) << name(c.primitive) << " " << c.key;
  }
  // The target's branch is not consulted: the row is read on the service's branch.
  auto named = binding_to(P::Json, "doc", "elsewhere", "other").target;
  // Present here does not mean the binding is allowed: the branch rule is enforced separately by
  // validate_binding_target.
  ASSERT_OK_AND_ASSIGN(auto status, binding_target_status(store.persistence(), record, named, read_latest()));
  EXPECT_EQ(status, S::Present);
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
