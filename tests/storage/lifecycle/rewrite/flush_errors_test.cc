// How flush paths wrap lower-layer failures, and which published-but-not-
// installed failures a later drain may retry.
#include "storage/lifecycle/rewrite/flush_errors.h"

#include <gtest/gtest.h>

#include "storage/backend/publish_outcome.h"

namespace morvex::storage::lifecycle {
namespace {

using backend::PublishFailureKind;
using service::TableObjectServiceError;

// Used by all the error cases below. The text is a well-formed object name, so value() succeeds.
const ObjectName kObject = ObjectName::create("tables/b/l0000/t").value();

// The backend error underneath is the same for each kind, so any difference in how two of these
// are mapped comes from the publish failure kind alone.
TableObjectServiceError publish_failure(PublishFailureKind kind) {
  return TableObjectServiceError::publish(
      kObject, backend::PublishError(kObject, backend::BackendError(backend::BackendErrorKind::Unavailable, "down"), kind));
}

TEST(FlushErrorsTest, ServiceFailuresMapByVariant) {
  struct Case {
    TableObjectServiceError error;
    LifecycleError::Kind kind;
    const char* message;
  };
  // Only the last two cases, unknown visibility and unconfirmed durability, may have left an
  // object behind, and they map to "uncertain". In the others the publish was refused, failed
  // before visibility or broke on layout or metadata, and these map to a lower-layer service
  // failure.
  const Case cases[] = {
      {TableObjectServiceError::layout(LayoutError::empty_component("table id")), LifecycleError::Kind::LowerLayer,
       "lifecycle lower layer service failed: table object layout failed"},
      {TableObjectServiceError::metadata(kObject, backend::BackendError(backend::BackendErrorKind::Unknown, "x")),
       LifecycleError::Kind::LowerLayer, "lifecycle lower layer service failed: table object metadata failed"},
      {TableObjectServiceError::invalid_publish_metadata(kObject, "size_bytes"), LifecycleError::Kind::LowerLayer,
       "lifecycle lower layer service failed: table object publish metadata invalid"},
      {publish_failure(PublishFailureKind::Unsupported), LifecycleError::Kind::LowerLayer,
       "lifecycle lower layer service failed: table object publish unsupported"},
      {publish_failure(PublishFailureKind::PreconditionFailed), LifecycleError::Kind::LowerLayer,
       "lifecycle lower layer service failed: table object already exists"},
      {publish_failure(PublishFailureKind::FailedBeforeVisibility), LifecycleError::Kind::LowerLayer,
       "lifecycle lower layer service failed: table object publish failed before visibility"},
      {publish_failure(PublishFailureKind::VisibilityUnknown), LifecycleError::Kind::FlushPublicationUncertain,
       "flush publication uncertain: table object publish visibility unknown"},
      {publish_failure(PublishFailureKind::VisibleDurabilityUnconfirmed),
       LifecycleError::Kind::FlushPublicationUncertain,
       "flush publication uncertain: table object publish durability unconfirmed"},
  };
  for (const auto& c : cases) {
    LifecycleError mapped = flush_table_service_error(c.error);
    EXPECT_EQ(mapped.kind(), c.kind) << c.message;
    EXPECT_EQ(mapped.to_string(), c.message);
    // The original service error must stay reachable as the source, because the mapped text no
    // longer names the object or the backend's reason.
    const auto* source = mapped.source_as<TableObjectServiceError>();
    ASSERT_NE(source, nullptr) << c.message;
    EXPECT_EQ(source->kind(), c.error.kind());
  }
  // Read and table-runtime errors have one fixed message each, so the details, such as the
  // mismatched row_count, do not show in the text.
  EXPECT_EQ(flush_table_read_error(service::TableObjectReadError::fact_mismatch(kObject, "row_count")).to_string(),
            "lifecycle lower layer service failed: table object read failed");
  EXPECT_EQ(flush_table_error(table::TableRuntimeError::invalid_config("x", "y")).to_string(),
            "lifecycle lower layer table-runtime failed: table runtime failed");
}

TEST(FlushErrorsTest, RetryRuleFollowsOrphanSources) {
  // Wraps a failure the way a build does once an object has been published, so the same source can
  // be judged both bare and wrapped.
  auto orphaned = [](LifecycleError source) {
    return LifecycleError::flush_publication_orphaned("tables/b/l0000/t", "flush published table object before install failed",
                                                      core::make_error_source(std::move(source)));
  };
  // Failures that may pass are retryable: uncertain or invisible publishes and failed reads. Those
  // that would recur are not: an existing object, bad metadata, a branch refusal or mismatched
  // rows. An orphan takes the answer of its source, so the same publish failure gives true bare
  // and true wrapped. With no source there is nothing to judge by, and the answer is false.
  const std::pair<LifecycleError, bool> cases[] = {
      {LifecycleError::flush_publication_uncertain("table object publish visibility unknown"), true},
      {flush_table_service_error(publish_failure(PublishFailureKind::FailedBeforeVisibility)), true},
      {flush_table_read_error(service::TableObjectReadError::fact_mismatch(kObject, "row_count")), true},
      {LifecycleError::lower_layer(LifecycleLowerLayer::Backend, "backend read failed"), true},
      {flush_table_service_error(publish_failure(PublishFailureKind::PreconditionFailed)), false},
      {flush_table_service_error(TableObjectServiceError::invalid_publish_metadata(kObject, "size_bytes")), false},
      {LifecycleError::lower_layer(LifecycleLowerLayer::BranchRuntime, "branch runtime failed"), false},
      {LifecycleError::maintenance_task_failed("flush artifact rows do not match the frozen table"), false},
      {orphaned(flush_table_service_error(publish_failure(PublishFailureKind::FailedBeforeVisibility))), true},
      {orphaned(flush_table_service_error(publish_failure(PublishFailureKind::PreconditionFailed))), false},
      {LifecycleError::flush_publication_orphaned(std::nullopt, "flush published table object before install failed"),
       false},
  };
  // The debug text is printed on a mismatch because several cases share one kind and differ only
  // in their source.
  for (const auto& [error, retryable] : cases) {
    EXPECT_EQ(published_not_installed_retryable(error), retryable) << error.debug_string();
  }
}

TEST(FlushErrorsTest, SweepRaceIsFoundAnywhereAlongTheChain) {
  const LifecycleError raced = LifecycleError::rewrite_output_raced_sweep(kObject);
  EXPECT_TRUE(raced_table_object_sweep(raced));
  // The race is now one level down, under an orphan error that does not mention it. Looking only
  // at the outermost kind would miss it.
  const LifecycleError wrapped = LifecycleError::flush_publication_orphaned(
      std::nullopt, "flush published table object before install failed", core::make_error_source(raced));
  EXPECT_TRUE(raced_table_object_sweep(wrapped));
  // An error with no race in it must not match, or an ordinary refusal would be taken for a swept
  // object.
  EXPECT_FALSE(raced_table_object_sweep(LifecycleError::maintenance_task_failed("flush frozen index must exist")));
}

}  // namespace
}  // namespace morvex::storage::lifecycle
