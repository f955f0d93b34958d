/*
 * Checks the path from a maintenance task to a materialization request and on to the request
 * handed to the branch layer. An unbound task names its layer by position only. Binding at enqueue
 * marks that layer Materializing in the branch state and records its source branch and fork
 * version in the task; the request then carries a handle, and the branch request states both as
 * expectations. Refusals are compared by exact text, so rewording a message breaks these tests.
 */
#include "storage/lifecycle/rewrite/materialization_request.h"

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/lifecycle/rewrite/compaction_request.h"

namespace morvex::storage::lifecycle {
namespace materialization_request_test {
namespace {

using branch::BranchInheritedLayerStatus;
constexpr uint8_t kChild = 0xBB;

branch::BranchInheritedLayer layer_of(uint8_t source, uint64_t fork) {
  branch::BranchLevels levels(3);
  // The row's key carries the source byte, so table and row belong to one branch. Identities stay
  // distinct: 0xAA gives "t170" and 0xCC gives "t204". The row's version 1 lies below both forks,
  // 4 and 9.
  levels[0].push_back(test::owned_table(test::branch(source), "t" + std::to_string(source),
                                        {test::row(test::pkey("k", "default", 0x20, source), 1, "v", 1001)}));
  return branch::BranchInheritedLayer::create(
             {test::branch(source), core::CommitVersion(fork), 1, BranchInheritedLayerStatus::Available},
             std::move(levels))
      .value();
}

// A child reading two layers: 0xAA forked at 4 (nearest), 0xCC forked at 9.
branch::BranchLocalState child() {
  auto state = branch::BranchLocalState::create(test::branch(kChild), test::branch_config(3, 3)).value();
  std::vector<branch::BranchInheritedLayer> layers;
  // Push order fixes the layer index: 0xAA becomes inherited()[0] and 0xCC inherited()[1], which
  // the tests below rely on.
  layers.push_back(layer_of(0xAA, 4));
  layers.push_back(layer_of(0xCC, 9));
  EXPECT_TRUE(state.attach_inherited_layers(std::move(layers)).has_value());
  return state;
}

// No branch state is passed in, so layer 2 is just a number here and nothing checks that such a
// layer exists.
TEST(MaterializationRequestTest, UnboundTaskIsServedByPosition) {
  auto request =
      materialization_request_from_maintenance_task(MaintenanceTaskRequest::materialization_layer(test::branch(kChild), 2))
          .value();
  EXPECT_FALSE(request.by_handle());
  EXPECT_EQ(request.output_identity_prefix,
            "maintenance-materialization-" + branch_component(test::branch(kChild)) + "-layer-2");
  EXPECT_EQ(request.layer_index, 2u);
  EXPECT_FALSE(request.report_manifest_debt);
  auto branch_request = request.branch_request().value();
  EXPECT_EQ(branch_request.branch_id, test::branch(kChild));
  EXPECT_EQ(branch_request.layer_index, 2u);
  EXPECT_EQ(branch_request.output_identity_prefix, request.output_identity_prefix);
  // Without a handle there is no source or fork to expect, so both stay empty instead of being
  // filled with a default.
  EXPECT_FALSE(branch_request.expected_source_branch_id.has_value());
  EXPECT_FALSE(branch_request.expected_fork_version.has_value());
}

TEST(MaterializationRequestTest, TaskRefusals) {
  auto reason = [](const MaintenanceTaskRequest& task) {
    return materialization_request_from_maintenance_task(task).error().reason();
  };
  // The message is about the target, not the kind, although this is a compaction task: the target
  // is examined first.
  EXPECT_EQ(reason(MaintenanceTaskRequest::compaction(test::branch(kChild), 0)),
            "materialization task must target an inherited layer");
  // Reaching the kind check takes a task whose target is valid, so a proper materialization task
  // has only its kind overwritten.
  auto wrong_kind = MaintenanceTaskRequest::materialization_layer(test::branch(kChild), 0);
  wrong_kind.kind = MaintenanceTaskKind::Compaction;
  EXPECT_EQ(reason(wrong_kind), "maintenance task is not a materialization task");
}

TEST(MaterializationRequestTest, BindingAtEnqueueMarksTheLayerAndNamesItsSource) {
  auto state = child();
  auto task = bind_materialization_task_for_enqueue(
                  state, MaintenanceTaskRequest::materialization_layer(test::branch(kChild), 1))
                  .value();
  ASSERT_TRUE(task.materialization_binding.has_value());
  EXPECT_EQ(*task.materialization_binding,
            (MaterializationBinding{test::branch(kChild), 1, {test::branch(0xCC), core::CommitVersion(9)}}));
  // Binding has a side effect on the state: the chosen layer changes status, while its neighbour
  // at index 0 must not.
  EXPECT_EQ(state.inherited()[1].status(), BranchInheritedLayerStatus::Materializing);
  EXPECT_EQ(state.inherited()[0].status(), BranchInheritedLayerStatus::Available);

  auto request = materialization_request_from_maintenance_task(task).value();
  const branch::BranchMaterializationHandle handle{test::branch(kChild), test::branch(0xCC), core::CommitVersion(9), 1};
  EXPECT_EQ(request.handle, handle);
  // The bound prefix names source and fork where the unbound one ends in "-layer-N", so it does
  // not depend on the layer's position.
  EXPECT_EQ(request.output_identity_prefix, "maintenance-materialization-" + branch_component(test::branch(kChild)) +
                                                "-source-" + branch_component(test::branch(0xCC)) + "-fork-9");
  auto branch_request = request.branch_request().value();
  EXPECT_EQ(branch_request.layer_index, 1u);
  EXPECT_EQ(branch_request.expected_source_branch_id, test::branch(0xCC));
  EXPECT_EQ(branch_request.expected_fork_version, core::CommitVersion(9));

  // A bound task is queued as it is.
  EXPECT_EQ(bind_materialization_task_for_enqueue(state, task).value(), task);
}

TEST(MaterializationRequestTest, TasksThatAreNotBound) {
  auto state = child();
  // A layer index equal to the layer count: queued unbound, nothing marked.
  auto past = MaintenanceTaskRequest::materialization_layer(test::branch(kChild), 2);
  // Two layers make 0 and 1 the valid indexes, so 2 is the first one past the end. It is passed
  // through, not refused.
  EXPECT_EQ(bind_materialization_task_for_enqueue(state, past).value(), past);
  auto flush = MaintenanceTaskRequest::flush(test::branch(kChild));
  EXPECT_EQ(bind_materialization_task_for_enqueue(state, flush).value(), flush);
  for (const auto& layer : state.inherited()) EXPECT_EQ(layer.status(), BranchInheritedLayerStatus::Available);

  // A foreign branch, 0x22 against 0xBB, is an error, unlike the two cases above that come back
  // unchanged.
  auto other = bind_materialization_task_for_enqueue(
      state, MaintenanceTaskRequest::materialization_layer(test::branch(0x22), 0));
  EXPECT_EQ(other.error().to_string(), "maintenance task failed: materialization task branch must match runtime branch");
}

TEST(MaterializationRequestTest, PrefixRefusalsWrapTheBranchError) {
  // Both addressing modes are run because the prefix must be checked with and without a handle.
  for (bool with_handle : {false, true}) {
    LifecycleMaterializationRequest request;
    request.branch_id = test::branch(kChild);
    if (with_handle) request.handle = branch::BranchMaterializationHandle{request.branch_id, test::branch(0xAA),
                                                                          core::CommitVersion(4), 0};
    // The explicit length 3 keeps the NUL and the "y"; built from the bare literal, the string
    // would end at the NUL and be just "x".
    for (const auto& [prefix, reason] : {std::pair<std::string, std::string_view>{"", "must not be empty"},
                                         {"x/y", "must be an opaque single component"},
                                         {std::string("x\0y", 3), "must be an opaque single component"}}) {
      request.output_identity_prefix = prefix;
      auto error = request.branch_request().error();
      EXPECT_EQ(error.layer(), LifecycleLowerLayer::BranchRuntime);
      EXPECT_EQ(error.reason(), "branch runtime failed");
      const auto* source = error.source_as<branch::BranchRuntimeError>();
      ASSERT_NE(source, nullptr);
      EXPECT_EQ(*source, branch::BranchRuntimeError(branch::branch_error::InvalidConfig{"output_identity_prefix", reason}));
    }
  }
}

}  // namespace
}  // namespace materialization_request_test
}  // namespace morvex::storage::lifecycle
