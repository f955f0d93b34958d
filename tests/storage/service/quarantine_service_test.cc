/*
 * Moves table objects into quarantine and checks what is left in the store afterwards, on a memory
 * backend and on a local file one. A new move publishes the inventory with the added entry, then
 * the copy, and deletes the source last, so a failure at an earlier step leaves the source
 * readable. The fixture's helpers feed this chain: the current inventory is loaded, the source
 * bytes are read, and both go to the service. Hooks on the shared fault object replace publish,
 * delete, read or metadata results, and its counters show whether a refused request reached the
 * backend. The plain tests at the end compare linked moves with copying ones and pin error texts.
 */
#include "storage/service/quarantine_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fixtures/object_names.h"
#include "fixtures/service_backends.h"

namespace morvex::storage::service {
namespace quarantine_service_test {
namespace {

using namespace morvex::storage::backend;
using format::quarantine::encode_quarantine_inventory;
using format::quarantine::quarantine_inventory_token;
using morvex::testing::object_name;
using morvex::testing::ScopedTempDir;
using morvex::testing::service_backend;
using morvex::testing::ServiceBackend;
using EK = QuarantineServiceError::Kind;
using RK = QuarantineObjectReportKind;

// The service is asked about kBranch throughout; kOther appears only as the wrong branch found in
// an inventory. They differ in the last digit alone.
const core::BranchId kBranch = core::BranchId::parse_str("00000000-0000-0000-0000-0000000000b1").value();
const core::BranchId kOther = core::BranchId::parse_str("00000000-0000-0000-0000-0000000000b2").value();
// The last byte stands apart so that a test can change index 15 from 1 to 2 and get a database id
// that differs in one byte.
const QuarantineDatabaseId kDb = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 1};
const std::string kCodec = "identity";

ObjectName source_name(std::string_view id) {
  return ObjectLayout::table_object(core::to_string(kBranch), 0, id).value();
}

// The id feeds both the object id and the source name, so the two agree by default; a test that
// needs them to disagree overwrites one field afterwards. The 1000 comes back as the quarantine
// timestamp of the stored entry.
QuarantineMoveRequest request(std::string id) {
  return QuarantineMoveRequest{kCodec, kBranch, kDb, id, source_name(id), 1000};
}

// The parameter picks the backend: false for memory, true for the local file system. Members are
// initialised in declaration order, so env has to stay above service, which is built from its
// handle.
class QuarantineServiceTest : public ::testing::TestWithParam<bool> {
 protected:
  ServiceBackend env = service_backend(GetParam());
  QuarantineService service{env.handle};
  // Nine bytes. The sizes elsewhere derive from this: the stale read of 7, the shortened copy of 8
  // and the recorded entry size of 9.
  const Bytes table_bytes = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9};

  // Writes through write_object, which does not raise publish_calls, so a test can place a source
  // and still expect a count of zero. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void put_source(std::string_view id, const Bytes& bytes) {
    ASSERT_TRUE(env.handle.write_object(source_name(id), bytes).has_value());
  }
  ObjectName copy_name(std::string_view id) { return quarantine_object_name(kBranch, id).value(); }
  // A nullopt means that no object has this name. A read error is a different result, and value()
  // does not turn it into nullopt.
  std::optional<Bytes> stored(const ObjectName& name) { return service.read_object_optional(name).value(); }

  // Runs one new move the way a caller would. The inventory is loaded afresh each time because the
  // service writes back the entries it is given plus the new one; passing an outdated list would
  // drop earlier moves.
  QuarantineObjectReport move(std::string id) {
    const QuarantineInventoryLoad load = service.load_inventory(kBranch, kDb, kCodec).value();
    // Owns the bytes that the span below points into, so it has to live until the call returns. An
    // absent source is passed on as nullopt.
    auto source = stored(source_name(id));
    auto report = service.handle_new_quarantine_entry(
        request(id), copy_name(id), load.inventory.entries(),
        source ? std::optional<ByteSpan>(*source) : std::nullopt);
    // EXPECT is used because ASSERT cannot return from a function with a result. The error text is
    // evaluated only when the check fails.
    EXPECT_TRUE(report.has_value()) << report.error().to_string();
    return report.value();
  }
};

// An absent inventory gets the token of an encoded empty one, so a caller can compare tokens
// without treating the first move as special. Loading must not create the object either, hence the
// checks on existence and on the publish count.
TEST_P(QuarantineServiceTest, AbsentInventoryLoadsEmptyWithAStableToken) {
  auto first = service.load_inventory(kBranch, kDb, kCodec);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_FALSE(first->exists);
  EXPECT_TRUE(first->inventory.entries().empty());
  EXPECT_EQ(first->inventory_object.text(), "quarantine/" + core::to_string(kBranch) + "/manifest");
  const auto empty = QuarantineInventory::create(kDb, kBranch, kCodec, {}).value();
  EXPECT_EQ(first->token, quarantine_inventory_token(encode_quarantine_inventory(empty).value()).value());
  EXPECT_EQ(service.load_inventory(kBranch, kDb, kCodec)->token, first->token);
  EXPECT_FALSE(service.object_exists(first->inventory_object).value());
  EXPECT_EQ(env.fault->publish_calls, 0);
}

TEST_P(QuarantineServiceTest, TokensFollowTheStoredBytes) {
  // Only the last number changes later, from 5 to 6, so the second inventory has the same entry id
  // and source but other bytes.
  auto entry = QuarantineEntry::create("a", source_name("a"), 3, 5).value();
  const auto inventory = QuarantineInventory::create(kDb, kBranch, kCodec, {entry}).value();
  auto written = service.publish_inventory_replace(inventory);
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  EXPECT_EQ(written->inventory, inventory);
  EXPECT_EQ(written->byte_count, encode_quarantine_inventory(inventory)->size());
  const auto load = service.load_inventory(kBranch, kDb, kCodec).value();
  EXPECT_TRUE(load.exists);
  // The token is computed here from the raw stored bytes, which ties it to what is in the store
  // and not to a fresh encoding of the loaded inventory.
  EXPECT_EQ(load.token, quarantine_inventory_token(*stored(load.inventory_object)).value());
  // Publishing the same inventory again must give the same token: a rewrite without a change does
  // not count as an advance.
  ASSERT_TRUE(service.publish_inventory_replace(inventory).has_value());
  EXPECT_EQ(service.load_inventory(kBranch, kDb, kCodec)->token, load.token);
  auto later = QuarantineEntry::create("a", source_name("a"), 3, 6).value();
  ASSERT_TRUE(service.publish_inventory_replace(QuarantineInventory::create(kDb, kBranch, kCodec, {later}).value()));
  EXPECT_NE(service.load_inventory(kBranch, kDb, kCodec)->token, load.token);
}

TEST_P(QuarantineServiceTest, ForeignInventoriesAreRefusedInOrder) {
  const ObjectName name = inventory_object(kBranch).value();
  QuarantineDatabaseId other_db = kDb;
  other_db[15] = 2;
  // Each case corrects one more field than the one before. The first is wrong in database, branch
  // and codec and must report the database; the second has the right database and reports the
  // branch; the third is wrong in the codec alone. Swapping two checks in the service would change
  // a reported kind.
  struct Case {
    QuarantineDatabaseId db;
    core::BranchId branch;
    std::string codec;
    EK kind;
  } cases[] = {{other_db, kOther, "zstd", EK::DatabaseMismatch},
               {kDb, kOther, "zstd", EK::BranchMismatch},
               {kDb, kBranch, "zstd", EK::CodecMismatch}};
  for (const Case& c : cases) {
    const auto foreign = QuarantineInventory::create(c.db, c.branch, c.codec, {}).value();
    // Written straight to the backend, so that the load is what meets the foreign inventory.
    ASSERT_TRUE(env.handle.write_object(name, encode_quarantine_inventory(foreign).value()).has_value());
    auto load = service.load_inventory(kBranch, kDb, kCodec);
    ASSERT_FALSE(load.has_value());
    EXPECT_EQ(load.error().kind(), c.kind);
  }
  const auto foreign = QuarantineInventory::create(other_db, kBranch, kCodec, {}).value();
  ASSERT_TRUE(env.handle.write_object(name, encode_quarantine_inventory(foreign).value()).has_value());
  EXPECT_EQ(service.load_inventory(kBranch, kDb, kCodec).error().to_string(),
            "quarantine inventory " + name.text() +
                " database mismatch: expected [7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 1], found [7, 7, 7, 7, 7, "
                "7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 2]");
  // Flipping one bit in the middle keeps the length the same, so the damage has to be noticed from
  // the content.
  Bytes corrupt = *stored(name);
  corrupt[corrupt.size() / 2] ^= 1;
  ASSERT_TRUE(env.handle.write_object(name, corrupt).has_value());
  EXPECT_EQ(service.load_inventory(kBranch, kDb, kCodec).error().kind(), EK::Decode);
}

// The same bad entry is refused on both paths and with the same field name; only the outer kind
// differs, Encode when publishing and Decode when loading. The bare encoder accepts these entries,
// which is how the test gets them into the store for the load half.
TEST_P(QuarantineServiceTest, LayoutRulesHoldOnPublishAndOnLoad) {
  const ObjectName name = inventory_object(kBranch).value();
  // The id "manifest" is the last part of the inventory's own name. The other two cases have a
  // source that already lies under quarantine/ and one that lies outside tables/.
  struct Case {
    const char* object_id;
    const char* source;
    std::string_view field;
  } cases[] = {{"manifest", "tables/x/l0000/t", "object_id"},
               {"a", "quarantine/x/y", "source_object"},
               {"a", "elsewhere/t", "source_object"}};
  for (const Case& c : cases) {
    auto entry = QuarantineEntry::create(c.object_id, object_name(c.source), 1, 1).value();
    const auto inventory = QuarantineInventory::create(kDb, kBranch, kCodec, {entry}).value();
    auto published = service.publish_inventory_replace(inventory);
    ASSERT_FALSE(published.has_value()) << c.object_id;
    EXPECT_EQ(published.error().kind(), EK::Encode);
    EXPECT_EQ(published.error().source_as<format::FormatError>()->name(), c.field);
    ASSERT_TRUE(env.handle.write_object(name, encode_quarantine_inventory(inventory).value()).has_value());
    auto loaded = service.load_inventory(kBranch, kDb, kCodec);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), EK::Decode);
    EXPECT_EQ(loaded.error().source_as<format::FormatError>()->name(), c.field);
  }
  // The service refused before it reached the backend's publish, and the direct writes above are
  // not counted.
  EXPECT_EQ(env.fault->publish_calls, 0);
}

TEST_P(QuarantineServiceTest, NewMoveRecordsCopiesThenDeletes) {
  put_source("t1", table_bytes);
  const QuarantineObjectReport report = move("t1");
  EXPECT_EQ(report.kind, RK::Moved);
  EXPECT_EQ(report.byte_count, table_bytes.size());
  EXPECT_EQ(report.inventory_entry_count, 1u);
  // These optional parts show how far the move got. All three are set only because the inventory,
  // the copy and the delete were each reached.
  ASSERT_TRUE(report.inventory_write.has_value());
  ASSERT_TRUE(report.object_publish_outcome.has_value());
  ASSERT_TRUE(report.source_delete.has_value());
  EXPECT_TRUE(report.source_delete->removed);
  EXPECT_EQ(stored(copy_name("t1")), table_bytes);
  EXPECT_EQ(stored(source_name("t1")), std::nullopt);
  const auto load = service.load_inventory(kBranch, kDb, kCodec).value();
  ASSERT_EQ(load.inventory.entries().size(), 1u);
  EXPECT_EQ(load.inventory.entries()[0].source_object(), source_name("t1"));
  EXPECT_EQ(load.inventory.entries()[0].quarantine_timestamp(), 1000u);

  // A repeated request finds the finished move.
  const auto& entry = load.inventory.entries()[0];
  const Bytes copy = *stored(copy_name("t1"));
  // The copy is present and the source is passed as nullopt, so nothing is left to do and no
  // delete is attempted. The final 1 is the number of entries in the inventory.
  auto again = service.handle_existing_quarantine_entry(request("t1"), copy_name("t1"), entry, copy, std::nullopt, 1);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->kind, RK::AlreadyComplete);
  EXPECT_FALSE(again->source_delete.has_value());
}

// Each refusal has to come before the first write. The counters are checked once at the end, so
// they cover all of the requests above them.
TEST_P(QuarantineServiceTest, NewMoveRefusalsWriteNothing) {
  auto missing = service.handle_new_quarantine_entry(request("gone"), copy_name("gone"), {}, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "required object " + source_name("gone").text() + " is missing");

  put_source("t1", table_bytes);
  // Seven bytes stand for an earlier read, while the store holds nine. The service compares the
  // length it was handed with the backend's metadata, so a source that changed size since the read
  // is not recorded with the wrong size.
  const Bytes stale(table_bytes.begin(), table_bytes.end() - 2);
  auto changed = service.handle_new_quarantine_entry(request("t1"), copy_name("t1"), {}, ByteSpan(stale));
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().to_string(),
            "object " + source_name("t1").text() + " metadata size mismatch: expected 7, found 9");

  // The source vanished after it was read: its metadata read fails.
  auto vanished = service.handle_new_quarantine_entry(request("t9"), copy_name("t9"), {}, ByteSpan(table_bytes));
  ASSERT_FALSE(vanished.has_value());
  EXPECT_EQ(vanished.error().kind(), EK::Metadata);

  // Only the id is spoiled; the source and the copy name stay valid, so the refusal can come from
  // nothing but the slash in the id.
  QuarantineMoveRequest bad = request("t1");
  bad.object_id = "a/b";
  auto invalid = service.handle_new_quarantine_entry(bad, copy_name("t1"), {}, ByteSpan(table_bytes));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().to_string(), "quarantine request field entry is invalid");
  // The same entry twice makes an inventory the codec refuses.
  auto duplicate = QuarantineEntry::create("t1", source_name("t1"), 9, 1).value();
  // The list passed in already holds t1, and the request adds t1 again.
  auto twice = service.handle_new_quarantine_entry(request("t1"), copy_name("t1"), std::vector{duplicate},
                                                   ByteSpan(table_bytes));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().to_string(), "quarantine request field inventory is invalid");

  EXPECT_EQ(env.fault->publish_calls, 0);
  EXPECT_EQ(env.fault->delete_calls, 0);
  EXPECT_EQ(stored(source_name("t1")), table_bytes);
}

TEST_P(QuarantineServiceTest, PublishFailuresEndTheMoveWithoutDeleting) {
  // FailedBeforeVisibility means the object is certainly not there and maps to a Failed report.
  // The other two failures leave doubt, about visibility or about durability, and map to an
  // Uncertain one.
  struct Case {
    bool inventory;  // which publish fails: the inventory or the copy
    PublishFailureKind failure;
    RK expected;
  } cases[] = {{true, PublishFailureKind::FailedBeforeVisibility, RK::InventoryPublishFailed},
               {true, PublishFailureKind::VisibilityUnknown, RK::InventoryPublishUncertain},
               {false, PublishFailureKind::FailedBeforeVisibility, RK::ObjectPublishFailed},
               {false, PublishFailureKind::VisibleDurabilityUnconfirmed, RK::ObjectPublishUncertain}};
  // Sources survive each round and entries stay in the inventory, so each round needs its own id,
  // t0 to t3. The first two rounds record nothing, so in the third the inventory holds just t2.
  int round = 0;
  for (const Case& c : cases) {
    const std::string id = "t" + std::to_string(round++);
    put_source(id, table_bytes);
    // Returning nullopt lets the real publish run. In the cases where the copy fails, the
    // inventory is therefore truly written before the failure. The lambda refers to this round's
    // case and is removed after the move.
    env.fault->on_publish = [&](const ObjectName& name, ByteSpan bytes, PublishMode mode, const auto& self)
        -> std::optional<Result<PublishOutcome, PublishError>> {
      const bool is_inventory = name.view().ends_with("/manifest");
      if (is_inventory != c.inventory) return std::nullopt;
      // A crash after the temporary file was written, before it was moved into place.
      if (env.is_local()) env.leftover_temporary(name, format::as_text(bytes));
      // The reported failure has to match the store: when the object is said to be visible, its
      // bytes are really published before the error is returned. In the other cases nothing
      // appears under the name.
      if (c.failure == PublishFailureKind::VisibleDurabilityUnconfirmed) (void)self.inner_publish(name, bytes, mode);
      return std::unexpected(PublishError(name, BackendError(BackendErrorKind::Interrupted, "crash"), c.failure));
    };
    const QuarantineObjectReport report = move(id);
    env.fault->on_publish = nullptr;
    EXPECT_EQ(report.kind, c.expected) << id;
    EXPECT_EQ(report.inventory_publish_failure.has_value(), c.inventory);
    EXPECT_EQ(report.object_publish_failure.has_value(), !c.inventory);
    EXPECT_FALSE(report.source_delete.has_value());
    EXPECT_EQ(stored(source_name(id)), table_bytes) << "the source must survive";
    const auto load = service.load_inventory(kBranch, kDb, kCodec).value();
    const bool recorded = std::ranges::any_of(load.inventory.entries(), [&](const auto& e) { return e.object_id() == id; });
    // The inventory goes first, so a failed copy leaves its entry behind, while a failed inventory
    // publish leaves no entry.
    EXPECT_EQ(recorded, !c.inventory) << id;
    if (!c.inventory && c.failure == PublishFailureKind::FailedBeforeVisibility) {
      // The entry is recorded but its copy is missing: the next attempt reports it.
      auto entry = *std::ranges::find_if(load.inventory.entries(), [&](const auto& e) { return e.object_id() == id; });
      auto next = service.handle_existing_quarantine_entry(request(id), copy_name(id), entry, std::nullopt,
                                                           table_bytes, load.inventory.entries().size());
      ASSERT_FALSE(next.has_value());
      EXPECT_EQ(next.error().reason(), kInventoryCopyMissing);
    }
  }
  EXPECT_EQ(env.fault->delete_calls, 0);
}

TEST_P(QuarantineServiceTest, ExistingEntryFinishesOnlyAnIdenticalSource) {
  put_source("t1", table_bytes);
  ASSERT_EQ(move("t1").kind, RK::Moved);
  // Taken by value on purpose: the loaded inventory is a temporary that ends with this statement,
  // and a reference into it would dangle.
  const auto entry = service.load_inventory(kBranch, kDb, kCodec)->inventory.entries()[0];
  const Bytes copy = *stored(copy_name("t1"));

  // The source came back changed: never deleted on the copy's behalf.
  Bytes changed = table_bytes;
  // One flipped bit keeps the length at nine, so a comparison of sizes alone would let the changed
  // source be deleted.
  changed[0] ^= 1;
  put_source("t1", changed);
  auto differs = service.handle_existing_quarantine_entry(request("t1"), copy_name("t1"), entry, copy, changed, 1);
  ASSERT_FALSE(differs.has_value());
  EXPECT_EQ(differs.error().to_string(), "quarantine inventory entry t1 for " + source_name("t1").text() +
                                             " disagrees with " + copy_name("t1").text() +
                                             ": source and quarantine bytes differ");
  EXPECT_EQ(stored(source_name("t1")), changed);

  // Eight bytes against the nine recorded in the entry. The size reason is expected here, not the
  // one for differing bytes.
  const Bytes short_copy(copy.begin(), copy.end() - 1);
  EXPECT_EQ(service.handle_existing_quarantine_entry(request("t1"), copy_name("t1"), entry, short_copy, copy, 1)
                .error()
                .reason(),
            kInventoryCopySizeDiffers);
  // The bytes agree with the entry, but the request names the source of t2 while the entry
  // recorded that of t1. Matching content does not make up for a different name.
  QuarantineMoveRequest elsewhere = request("t1");
  elsewhere.source_object = source_name("t2");
  EXPECT_EQ(service.handle_existing_quarantine_entry(elsewhere, copy_name("t1"), entry, copy, copy, 1).error().reason(),
            kInventorySourceDiffers);

  // With the original bytes back, the source equals the copy and can go. The result is Completed
  // because a delete was still needed; with no source left it would be AlreadyComplete.
  put_source("t1", table_bytes);
  auto completed = service.handle_existing_quarantine_entry(request("t1"), copy_name("t1"), entry, copy, table_bytes, 1);
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->kind, RK::Completed);
  EXPECT_EQ(stored(source_name("t1")), std::nullopt);
  EXPECT_EQ(stored(copy_name("t1")), table_bytes);
}

// delete_source returns a plain outcome, not a result that can fail, so callers have to look at
// three things: removed, already_absent and error. When the delete cannot be confirmed, both flags
// stay false and the error is set.
TEST_P(QuarantineServiceTest, DeleteOutcomes) {
  put_source("a", table_bytes);
  QuarantineDeleteOutcome removed = service.delete_source(source_name("a"));
  EXPECT_TRUE(removed.removed);
  EXPECT_FALSE(removed.already_absent);
  QuarantineDeleteOutcome absent = service.delete_source(source_name("a"));
  EXPECT_FALSE(absent.removed);
  EXPECT_TRUE(absent.already_absent);

  // The backend reports success but without durability. The service turns that into an error,
  // since the source could come back after a crash.
  env.fault->on_delete = [](const ObjectName& name) -> std::optional<Result<DeleteOutcome, DeleteError>> {
    return DeleteOutcome{name, false, PublishDurability::NonDurable};
  };
  QuarantineDeleteOutcome unconfirmed = service.delete_source(source_name("b"));
  EXPECT_FALSE(unconfirmed.removed);
  EXPECT_FALSE(unconfirmed.already_absent);
  ASSERT_TRUE(unconfirmed.error.has_value());
  EXPECT_EQ(unconfirmed.error->kind(), DeleteFailureKind::RemovedDurabilityUnconfirmed);
  EXPECT_EQ(unconfirmed.error->source().message(), "durable cleanup requires a durable delete outcome");

  // The backend calls this a failure, yet its cause is NotFound, so the goal is already met and
  // the outcome is already_absent.
  env.fault->on_delete = [](const ObjectName& name) -> std::optional<Result<DeleteOutcome, DeleteError>> {
    return std::unexpected(
        DeleteError(name, BackendError(BackendErrorKind::NotFound, "no"), DeleteFailureKind::FailedBeforeRemoval));
  };
  EXPECT_TRUE(service.delete_source(source_name("c")).already_absent);
  env.fault->on_delete = [](const ObjectName& name) -> std::optional<Result<DeleteOutcome, DeleteError>> {
    return std::unexpected(DeleteError::removal_unknown(name, BackendError(BackendErrorKind::Unknown, "io")));
  };
  QuarantineDeleteOutcome failed = service.delete_source(source_name("d"));
  EXPECT_FALSE(failed.removed || failed.already_absent);
  EXPECT_TRUE(failed.error.has_value());

  // A move whose source delete fails reports it and keeps the copy and entry.
  put_source("e", table_bytes);
  const QuarantineObjectReport report = move("e");
  EXPECT_EQ(report.kind, RK::SourceDeleteFailed);
  EXPECT_EQ(stored(copy_name("e")), table_bytes);

  // The same non-durable outcome that delete_source rejected above counts as removed here. The
  // demand for durability is thus made by delete_source and not by this conversion.
  EXPECT_TRUE(QuarantineDeleteOutcome::from_outcome(DeleteOutcome{source_name("f"), false, PublishDurability::NonDurable})
                  .removed);
}

TEST_P(QuarantineServiceTest, ReadsTreatNotFoundAsAbsent) {
  EXPECT_EQ(stored(object_name("tables/none")), std::nullopt);
  EXPECT_FALSE(service.object_exists(object_name("tables/none")).value());
  // Denies each read, to separate "could not read" from "not there".
  env.fault->on_read = [](const ObjectName&) -> std::optional<Result<Bytes, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::PermissionDenied, "denied"));
  };
  EXPECT_EQ(service.read_object_optional(object_name("tables/x")).error().to_string(),
            "failed to read object tables/x: denied");
  // A denied read must not pass for an absent inventory. That would load as empty, and the next
  // move would replace the stored entries with its own.
  EXPECT_EQ(service.load_inventory(kBranch, kDb, kCodec).error().kind(), EK::Read);
  // object_exists works from metadata, so the read hook above does not affect it and it needs a
  // hook of its own.
  env.fault->on_metadata = [](const ObjectName&) -> std::optional<Result<BackendMetadata, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::PermissionDenied, "denied"));
  };
  EXPECT_EQ(service.object_exists(object_name("tables/x")).error().to_string(),
            "failed to read metadata for object tables/x: denied");
  // The read hook is still set, yet the error names the capability: support is checked before the
  // read is tried.
  env.fault->set_capabilities({BackendCapability::ListPrefix});
  EXPECT_EQ(service.load_inventory(kBranch, kDb, kCodec).error().to_string(),
            "backend does not support read_object");
}

INSTANTIATE_TEST_SUITE_P(Backends, QuarantineServiceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

// A local backend links a moved table instead of copying it: on seeded
// random tables the linked moves leave what the copying moves leave.
TEST(QuarantineLinkedMoveTest, LeavesWhatACopyingMoveLeaves) {
  // Each service gets its own directory. Declared first, the directories are destroyed last, after
  // the backends that use them.
  ScopedTempDir linked_dir, copied_dir;
  // Kept as a pointer of its own because the end of the test calls the backend directly, past the
  // service.
  const auto linked_backend = std::make_shared<LocalFsBackend>(linked_dir.path().string());
  const QuarantineService linked(BackendHandle::shared(linked_backend));
  // Both services sit on the same kind of backend; what differs is the method called in the loop.
  const QuarantineService copied(BackendHandle::shared(std::make_shared<LocalFsBackend>(copied_dir.path().string())));
  ASSERT_TRUE(linked.backend().publishes_links());

  // The fixed seed gives the same sequence on each run, so a failing table can be reproduced.
  std::mt19937_64 random(2718);
  for (int i = 0; i < 6; ++i) {
    const std::string id = "t" + std::to_string(i);
    // Sizes run from 1 to 70000, so an empty table does not occur.
    Bytes bytes(1 + random() % 70'000);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    for (const QuarantineService* service : {&linked, &copied}) {
      ASSERT_TRUE(service->backend().write_object(source_name(id), bytes).has_value());
    }
    const ObjectName copy = quarantine_object_name(kBranch, id).value();
    // This call gets no bytes, unlike the copying one below. Its byte count has to be found
    // without them and still match.
    auto linked_report = linked.handle_new_quarantine_entry_linked(
        request(id), copy, linked.load_inventory(kBranch, kDb, kCodec)->inventory.entries());
    auto copied_report = copied.handle_new_quarantine_entry(
        request(id), copy, copied.load_inventory(kBranch, kDb, kCodec)->inventory.entries(), ByteSpan(bytes));
    ASSERT_TRUE(linked_report.has_value()) << linked_report.error().to_string();
    ASSERT_TRUE(copied_report.has_value()) << copied_report.error().to_string();
    EXPECT_EQ(linked_report->kind, RK::Moved);
    EXPECT_EQ(linked_report->kind, copied_report->kind);
    EXPECT_EQ(linked_report->byte_count, copied_report->byte_count);
    EXPECT_EQ(linked_report->inventory_entry_count, copied_report->inventory_entry_count);
    EXPECT_EQ(linked_report->object_publish_outcome, copied_report->object_publish_outcome);
    // The source name is gone by now, so the content must remain reachable through the name in
    // quarantine alone.
    EXPECT_EQ(linked.read_object_optional(copy).value(), bytes);
    EXPECT_EQ(linked.read_object_optional(source_name(id)).value(), std::nullopt);
  }
  // Byte for byte equality after six moves works because each request carries the same timestamp.
  const ObjectName inventory = inventory_object(kBranch).value();
  EXPECT_EQ(linked.read_object_optional(inventory).value(), copied.read_object_optional(inventory).value());

  // A missing source is refused as the copying move refuses it, before the
  // inventory changes; a link never replaces an existing object.
  auto missing =
      linked.handle_new_quarantine_entry_linked(request("gone"), quarantine_object_name(kBranch, "gone").value(), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "required object " + source_name("gone").text() + " is missing");
  ASSERT_TRUE(linked_backend->write_object(source_name("x"), Bytes{1, 2}).has_value());
  // t0 was moved in the first round of the loop, so this name is taken, and the link to x must be
  // refused.
  const ObjectName taken = quarantine_object_name(kBranch, "t0").value();
  auto refused = linked_backend->publish_link(taken, source_name("x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), PublishFailureKind::PreconditionFailed);
  EXPECT_EQ(linked.read_object_optional(taken).value()->size(), linked_backend->object_metadata(taken)->size_bytes);
  // The target name y is free, so the failure can only come from the absent source.
  EXPECT_EQ(linked_backend->publish_link(quarantine_object_name(kBranch, "y").value(), source_name("gone"))
                .error()
                .source()
                .kind(),
            BackendErrorKind::NotFound);
}

TEST(QuarantineTypesTest, Texts) {
  EXPECT_EQ(QuarantineServiceError::unsafe_gate(QuarantineGate::UnsafeRecovery).to_string(),
            "quarantine request is blocked by unsafe recovery");
  EXPECT_EQ(QuarantineServiceError::inventory_token_mismatch(object_name("quarantine/b/manifest")).to_string(),
            "quarantine inventory quarantine/b/manifest advanced past the purge proof token");
  // The cause is kept as a typed error: its text ends the message, and source_as gives the
  // original back.
  const auto digest = QuarantineServiceError::digest(object_name("quarantine/b/manifest"),
                                                     core::Sha256Error("context allocation failed"));
  EXPECT_EQ(digest.to_string(),
            "failed to compute token of quarantine inventory quarantine/b/manifest: sha-256 context allocation failed");
  ASSERT_NE(digest.source_as<core::Sha256Error>(), nullptr);
  EXPECT_EQ(to_string(QuarantineGate::ProofIncomplete), "proof incomplete");
  // The expected branch is passed before the found one; swapping them would still compile but
  // reverse the message.
  EXPECT_EQ(QuarantineServiceError::branch_mismatch(object_name("q"), kBranch, kOther).to_string(),
            "quarantine inventory q branch mismatch: expected 00000000-0000-0000-0000-0000000000b1, found "
            "00000000-0000-0000-0000-0000000000b2");
}

}  // namespace
}  // namespace quarantine_service_test
}  // namespace morvex::storage::service
