/*
 * Compares the text of backend errors, publish and delete failures, and plain outcome records with
 * whole literal strings. The values are built directly or through the factories on PublishError
 * and DeleteError, so no backend runs here. Most enum checks cast an index, counted from 0, to an
 * enumerator and look up its name in a literal table, which ties numeric order to the names.
 */
#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "storage/backend/backend_error.h"
#include "storage/backend/backend_metadata.h"
#include "storage/backend/delete_outcome.h"
#include "storage/backend/publish_outcome.h"

namespace morvex::storage::backend {
namespace {

using morvex::testing::object_name;

TEST(BackendErrorTest, DisplayIsTheMessageAndDebugShowsTheKind) {
  // The quotes in the message separate the two renderings: to_string returns them untouched, while
  // debug_string has to escape each one with a backslash.
  const BackendError error(BackendErrorKind::NotFound, "object a \"b\" was not found");
  EXPECT_EQ(error.to_string(), "object a \"b\" was not found");
  EXPECT_EQ(error.debug_string(), "BackendError { kind: NotFound, message: \"object a \\\"b\\\" was not found\" }");
  // Listed in enumerator order, because the loop casts the index to a kind. Reordering the enum,
  // or putting a kind in the middle, shifts every later name and fails here.
  const char* kinds[] = {"NotFound",   "AlreadyExists",   "PreconditionFailed", "PermissionDenied", "InvalidObjectName",
                         "InvalidRange", "UnsupportedOperation", "CapabilityMismatch", "Unavailable", "Interrupted",
                         "MetadataMismatch", "Corruption", "NoSpace", "Unknown"};
  for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(name(static_cast<BackendErrorKind>(i)), kinds[i]);
}

TEST(BackendErrorTest, PublishErrorRendering) {
  // The factory is given no source error; the AlreadyExists source checked below is one it builds
  // itself from the message.
  const PublishError error =
      PublishError::precondition_failed(object_name("tables/b1/manifest"), "object tables/b1/manifest already exists");
  EXPECT_EQ(error.kind(), PublishFailureKind::PreconditionFailed);
  EXPECT_EQ(error.source().kind(), BackendErrorKind::AlreadyExists);
  EXPECT_EQ(error.to_string(),
            "publish precondition_failed failed for tables/b1/manifest: object tables/b1/manifest already exists");
  EXPECT_EQ(error.debug_string(),
            "PublishError { object: ObjectName(\"tables/b1/manifest\"), source: BackendError { kind: AlreadyExists, "
            "message: \"object tables/b1/manifest already exists\" }, kind: PreconditionFailed }");
  // name() spells a failure kind in snake case, as to_string does, while debug_string uses the
  // enumerator's own spelling.
  const char* kinds[] = {"unsupported", "precondition_failed", "failed_before_visibility", "visibility_unknown",
                         "visible_durability_unconfirmed"};
  for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(name(static_cast<PublishFailureKind>(i)), kinds[i]);
  EXPECT_EQ(static_cast<int>(PublishMode::CreateOnly), 0);
  EXPECT_EQ(static_cast<int>(PublishMode::Replace), 1);
}

TEST(BackendErrorTest, DeleteErrorRendering) {
  // The source's kind, Unknown, does not show in to_string; only its message follows the object
  // name.
  const DeleteError error = DeleteError::removal_unknown(
      object_name("wal/00000000000000a1"), BackendError(BackendErrorKind::Unknown, "Input/output error (os error 5)"));
  EXPECT_EQ(error.kind(), DeleteFailureKind::RemovalUnknown);
  EXPECT_EQ(error.to_string(), "delete removal_unknown failed for wal/00000000000000a1: Input/output error (os error 5)");
  const char* kinds[] = {"failed_before_removal", "removal_unknown", "removed_durability_unconfirmed"};
  for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(name(static_cast<DeleteFailureKind>(i)), kinds[i]);
}

TEST(BackendErrorTest, RecordDebugRenderings) {
  // A missing fence renders as None, a present one as Some with its bytes in decimal.
  EXPECT_EQ(debug_string(BackendMetadata{std::nullopt, 5}), "BackendMetadata { fence: None, size_bytes: 5 }");
  EXPECT_EQ(debug_string(BackendMetadata{BackendFence{{1, 2}}, 0}),
            "BackendMetadata { fence: Some(BackendFence([1, 2])), size_bytes: 0 }");
  EXPECT_EQ(debug_string(PublishOutcome{object_name("a"), {std::nullopt, 3}, PublishDurability::Durable}),
            "PublishOutcome { object: ObjectName(\"a\"), metadata: BackendMetadata { fence: None, size_bytes: 3 }, "
            "durability: Durable }");
  EXPECT_EQ(debug_string(DeleteOutcome{object_name("a"), true, PublishDurability::NonDurable}),
            "DeleteOutcome { object: ObjectName(\"a\"), already_absent: true, durability: NonDurable }");
}

}  // namespace
}  // namespace morvex::storage::backend
