/*
 * Runs publish_rewrite_artifact and its helpers against a backend whose publish, range-read and
 * metadata calls can be intercepted through hooks on env.fault. A hook returning nullopt lets the
 * real call proceed, while one returning a result replaces it, so a test can break one chosen
 * step: publish, byte comparison, reader open or validation. The fixture tests run on both the
 * memory and local file system backends; the plain tests cover error merging, catalog recording,
 * error mapping and the sweep check. Hooks and stored objects persist within a test, so the order
 * of its cases and the identities they use matter.
 */
#include "storage/lifecycle/rewrite/rewrite_publication.h"

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/layout.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/table_block_cache.h"

namespace morvex::storage::lifecycle {
namespace rewrite_publication_test {
namespace {

using backend::BackendError;
using backend::Bytes;
using backend::PublishError;
using backend::PublishFailureKind;
using backend::PublishOutcome;
using format::table_manifest::TableManifestTableProvenance;
using morvex::testing::object_name;
using morvex::testing::service_backend;
using morvex::testing::ServiceBackend;
using service::TableObjectFacts;
using service::TableObjectService;
using service::TableObjectServiceError;
using LKind = LifecycleError::Kind;

// The fill byte 0x11 is also the last argument of the keys built in rows_of, which is what makes
// those rows belong to this branch. Change one without the other and branch table validation
// refuses the output.
const core::BranchId kBranch = test::branch(0x11);

BackendError io_error(std::string message) { return BackendError(backend::BackendErrorKind::Unavailable, std::move(message)); }
// NotFound has a meaning of its own in these tests: an output that has disappeared is reported as
// a race with a sweep, whereas the Unavailable error from io_error says nothing about whether the
// object exists.
BackendError not_found_error(std::string message) {
  return BackendError(backend::BackendErrorKind::NotFound, std::move(message));
}
// Serves both as the fork source of a materialization layer and as a wrong owner for rows keyed to
// kBranch.
const core::BranchId kSource = test::branch(0x22);

// The index is padded to four digits, so for counts up to 10000 the keys sort in the order they
// are generated. All rows share one version, which makes the smallest and largest commit version
// of the table equal.
std::vector<StorageRow> rows_of(int count, uint64_t version) {
  std::vector<StorageRow> rows;
  for (int i = 0; i < count; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%04d", i);
    // Every fifth row is a tombstone: with 40 rows, indexes 4, 9, ... 39 give 8 tombstones beside
    // 32 values.
    if (i % 5 == 4)
      rows.push_back(test::tombstone(test::pkey(key, "default", 0x20, 0x11), version, 1000 + i));
    else
      rows.push_back(test::row(test::pkey(key, "default", 0x20, 0x11), version, "value", 1000 + i));
  }
  return rows;
}

// The identity becomes the last part of the object name when the artifact is published, so two
// artifacts with one identity compete for the same object at a given branch and level.
table::BuiltTableArtifact artifact(std::string_view identity, int count = 40, uint64_t version = 5) {
  table::ImmutableTableBuilder builder{10, 8, 1024, format::table::TableBlockCodec::None};
  auto built = builder.build_from_storage_rows(table::TableIdentity::create(std::string(identity)).value(),
                                               rows_of(count, version));
  // ASSERT macros return void from the enclosing function, so a helper that returns a value has to
  // use EXPECT here.
  EXPECT_TRUE(built.has_value());
  return std::move(built).value();
}

// The default level has to match the level 2 that the fixture's publish() passes; the tests
// compare this name with the one the publication reports.
ObjectName output_name(std::string_view identity, uint8_t level = 2) {
  return ObjectLayout::table_object(core::to_string(kBranch), level, identity).value();
}

// GoogleTest builds a new fixture object for each test and parameter, so stored objects, hooks and
// counters do not carry over between tests.
class RewritePublicationTest : public ::testing::TestWithParam<bool> {
 protected:
  ServiceBackend env = service_backend(GetParam());
  // Both services are initialised from env.handle, so env has to stay declared before them.
  TableObjectService publishing{env.handle};
  // Kept separate from the publishing service and given its own block cache, so that resident
  // bytes found in it can be put down to the verifying side of a publication.
  TableObjectService verifying{env.handle, table::TableBlockCache::create(1 << 20).value()};

  // Takes the artifact by value: a test can pass the same const artifact twice to imitate a retry
  // and still compare results with its own copy. By default there is no layer, budget or
  // reservation guard.
  LifecycleResult<PublishedRewriteOutput> publish(table::BuiltTableArtifact built,
                                                  std::optional<RewriteLayerProvenance> layer = std::nullopt,
                                                  const StorageBudgetLedger* budget = nullptr,
                                                  InFlightOutputsGuard* guard = nullptr) {
    return publish_rewrite_artifact(kBranch, 2, publishing, verifying, std::move(built), layer, budget, guard);
  }

  // Counts whole-object reads: the byte-exact comparisons.
  int whole_reads = 0;
  // A read counts when it starts at offset 0 and spans exactly the given size, so partial reads
  // made by the table reader are left out. The hook works on the member through this, so a test
  // can reset whole_reads to 0 without installing it again.
  void count_whole_reads(uint64_t size) {
    env.fault->on_read_range = [this, size](const ObjectName&, uint64_t offset, uint64_t length)
        -> std::optional<Result<Bytes, BackendError>> {
      if (offset == 0 && length == size) ++whole_reads;
      return std::nullopt;
    };
  }
};

// Covers both ways to success: a first publication that writes the object, and a second call that
// finds it already there and must return the same facts, provenance and descriptor.
TEST_P(RewritePublicationTest, PublishesVerifiesAndAdoptsAnIdenticalObjectOnRetry) {
  const table::BuiltTableArtifact built = artifact("out-1");
  const ObjectName name = output_name("out-1");
  count_whole_reads(built.bytes.size());
  auto registry = std::make_shared<InFlightTableOutputs>();
  InFlightOutputsGuard guard(registry);
  bool reserved_before_publish = false;
  // The hook runs at the moment of publication, so it can see whether the name was already in the
  // registry. Reserving later would leave a window in which the object exists but nothing marks it
  // as in flight.
  env.fault->on_publish = [&](const ObjectName& published, auto, auto, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    reserved_before_publish = registry->count(published) == 1;
    return std::nullopt;
  };

  auto fresh = publish(built, std::nullopt, nullptr, &guard);
  // The streamed error text is evaluated only if the assertion fails, so error() is not called on
  // a result that holds a value.
  ASSERT_TRUE(fresh.has_value()) << fresh.error().to_string();
  EXPECT_TRUE(reserved_before_publish);
  EXPECT_EQ(whole_reads, 1);
  // The 40 rows include the 8 tombstones, and both 5s follow from the single version that rows_of
  // gives every row.
  EXPECT_EQ(fresh->object_facts, (TableObjectFacts{name, built.bytes.size(), 40, 5, 5, built.facts.data_block_count()}));
  EXPECT_EQ(fresh->provenance, TableManifestTableProvenance::rewritten());
  EXPECT_EQ(fresh->table.identity(), "out-1");
  EXPECT_EQ(fresh->table.level(), 2);
  EXPECT_EQ(fresh->table.facts(), built.facts);
  EXPECT_EQ(fresh->table.summary(), built.summary);
  EXPECT_FALSE(fresh->table.materialization_layer().has_value());
  EXPECT_EQ(env.fault->inner().read_object(name).value(), built.bytes);
  auto read_back = fresh->table.reader().rows();
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(read_back->size(), 40u);
  // The blocks were warmed from memory.
  EXPECT_GT(verifying.block_cache_resident_bytes(), 0u);

  // A retried build of the same table adopts the object: same triple, one
  // comparison read instead of a second publication check.
  whole_reads = 0;
  auto adopted = publish(built);
  ASSERT_TRUE(adopted.has_value()) << adopted.error().to_string();
  EXPECT_EQ(whole_reads, 1);
  EXPECT_EQ(adopted->object_facts, fresh->object_facts);
  EXPECT_EQ(adopted->provenance, fresh->provenance);
  EXPECT_EQ(adopted->table.descriptor(), fresh->table.descriptor());
  // The first guard is still in scope and the retry passed none, so the one reservation from the
  // first publication remains: neither released when that call returned nor doubled by the second.
  EXPECT_EQ(registry->count(name), 1u);
}

TEST_P(RewritePublicationTest, AnExistingObjectWithOtherBytesIsRefusedOrRecognisedAsSwept) {
  const table::BuiltTableArtifact built = artifact("out-2");
  const ObjectName name = output_name("out-2");
  Bytes other = built.bytes;
  // One flipped bit leaves the length unchanged, so comparing sizes could not tell the two objects
  // apart; the refusal has to come from comparing the bytes.
  other[other.size() / 2] ^= 0x40;
  // The differing object is stored first, so the publication below meets an existing name and
  // turns to comparing instead of writing.
  ASSERT_TRUE(env.handle.publish_object(name, other, backend::PublishMode::CreateOnly).has_value());

  auto refused = publish(built);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LKind::RewritePublicationFailed);
  EXPECT_EQ(refused.error().reason(), "table rewrite existing output does not match expected bytes");
  // The read error behind the mismatch stays reachable as the source.
  ASSERT_NE(refused.error().source_as<service::TableObjectReadError>(), nullptr);

  // The object was there when the publish refused, gone when it was compared.
  const table::BuiltTableArtifact absent = artifact("out-3");
  env.fault->on_publish = [](const ObjectName& object, auto, auto, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    return std::unexpected(PublishError::precondition_failed(object, "exists"));
  };
  // Nothing is stored under out-3, because the hook refuses without calling the inner backend. The
  // comparison that follows the refusal therefore finds no object, and the result is a sweep race
  // rather than a mismatch.
  auto raced = publish(absent);
  ASSERT_FALSE(raced.has_value());
  EXPECT_EQ(raced.error().kind(), LKind::RewriteOutputRacedSweep);
  EXPECT_EQ(raced.error().to_string(),
            "table rewrite output raced a table-object sweep: " + output_name("out-3").text());
  EXPECT_EQ(raced.error().code(), "unavailable.lifecycle.rewrite_output_sweep_race");
}

// Each refusal here must come before the backend is asked to publish, which is why publish_calls
// is still 0 after every stage.
TEST_P(RewritePublicationTest, RefusalsBeforePublicationWriteNothing) {
  // Facts that disagree with the bytes.
  table::BuiltTableArtifact lying = artifact("out-4");
  // The artifact's facts still hold the size from the build, so one extra byte makes them disagree
  // with the buffer, and the check names byte_count as the field.
  lying.bytes.push_back(0);
  auto refused = publish(std::move(lying));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LKind::RewritePublicationFailed);
  EXPECT_EQ(refused.error().reason(), "table rewrite object publish metadata invalid");
  EXPECT_EQ(refused.error().source_as<TableObjectServiceError>()->field(), "byte_count");
  EXPECT_EQ(env.fault->publish_calls, 0);

  // Budgets: the artifact pool, then the reader pool; nothing reserved or written.
  StorageRuntimeBudget small = StorageRuntimeBudget::default_budget();
  // The pool is set far below the size of a 40-row artifact, while the other pools keep their
  // defaults, so this is the limit that trips.
  small.generated_artifact_bytes = 64;
  auto ledger = StorageBudgetLedger::create(small).value();
  auto registry = std::make_shared<InFlightTableOutputs>();
  InFlightOutputsGuard guard(registry);
  auto over = publish(artifact("out-5"), std::nullopt, &ledger, &guard);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind(), LKind::StorageBudgetExceeded);
  EXPECT_EQ(over.error().pool(), StorageBudgetPool::GeneratedArtifact);
  EXPECT_EQ(over.error().reason(), "table rewrite artifact exceeds generated artifact budget");

  // Starts again from the default budget so that the artifact fits its own pool and the call gets
  // as far as the reader pool, where 1 byte is too little.
  StorageRuntimeBudget few_readers = StorageRuntimeBudget::default_budget();
  few_readers.table_reader_bytes = 1;
  auto reader_ledger = StorageBudgetLedger::create(few_readers).value();
  // The identity out-5 can be used again because the previous attempt stored nothing under it.
  auto no_reader = publish(artifact("out-5"), std::nullopt, &reader_ledger, &guard);
  ASSERT_FALSE(no_reader.has_value());
  EXPECT_EQ(no_reader.error().pool(), StorageBudgetPool::TableReader);
  EXPECT_EQ(no_reader.error().reason(), "table rewrite reader exceeds storage budget");
  // The guard is still alive here, so an empty registry means that no reservation was made, not
  // that one was released on destruction.
  EXPECT_TRUE(registry->empty());
  EXPECT_EQ(env.fault->publish_calls, 0);

  // A backend that cannot publish durably.
  env.fault->set_capabilities(backend::BackendCapabilities(static_cast<uint16_t>(
      env.fault->capabilities().bits() & ~(1u << static_cast<unsigned>(backend::BackendCapability::DurableSync)))));
  // Only the DurableSync bit was cleared from the capability mask, so the refusal comes from that
  // one missing ability. The budget ledgers are not passed here and play no part.
  auto unsupported = publish(artifact("out-6"));
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().reason(), "table rewrite output publish unsupported");
  EXPECT_EQ(env.fault->publish_calls, 0);
}

// What matters is what is known about the object afterwards. A failure before visibility left
// nothing behind, while the other two kinds may have left an object, so their error has to name it
// for whoever cleans up or retries.
TEST_P(RewritePublicationTest, PublishFailuresMapByKindAndUncertainOnesNameTheObject) {
  struct Case {
    PublishFailureKind kind;
    LKind expected;
    std::string_view reason;
  };
  const Case cases[] = {
      {PublishFailureKind::FailedBeforeVisibility, LKind::RewritePublicationFailed,
       "table rewrite output publish failed before visibility"},
      {PublishFailureKind::VisibilityUnknown, LKind::RewritePublicationUncertain,
       "table rewrite output publish visibility unknown"},
      {PublishFailureKind::VisibleDurabilityUnconfirmed, LKind::RewritePublicationUncertain,
       "table rewrite output publish durability unconfirmed"},
  };
  for (const Case& c : cases) {
    // Replaces the hook on each pass and captures the current case by reference, which holds
    // because publish() runs before the pass ends. No bytes are stored, so out-7 is free again for
    // the next case.
    env.fault->on_publish = [&](const ObjectName& object, auto, auto, const auto&)
        -> std::optional<Result<PublishOutcome, PublishError>> {
      return std::unexpected(PublishError(object, io_error("disk"), c.kind));
    };
    auto failed = publish(artifact("out-7"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), c.expected);
    EXPECT_EQ(failed.error().reason(), c.reason);
    if (c.expected == LKind::RewritePublicationUncertain) {
      EXPECT_EQ(std::vector<std::string>(failed.error().objects().begin(), failed.error().objects().end()),
                std::vector<std::string>{output_name("out-7").text()});
    }
  }

  // A publish that claims success for something else than what was asked.
  env.fault->on_publish = [](const ObjectName& object, backend::ByteSpan bytes, auto mode, const auto& fault)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    // Stores the object for real and then changes only the reported outcome. Calling inner_publish
    // passes by the hook, so it does not call itself.
    auto outcome = fault.inner_publish(object, bytes, mode);
    outcome->durability = backend::PublishDurability::NonDurable;
    return outcome;
  };
  auto not_durable = publish(artifact("out-8"));
  ASSERT_FALSE(not_durable.has_value());
  EXPECT_EQ(not_durable.error().reason(), "table rewrite object publish metadata invalid");
  // The reason text is the same as for a wrong byte count; the field on the source error tells the
  // two apart.
  EXPECT_EQ(not_durable.error().source_as<TableObjectServiceError>()->field(), "durability");
}

// Once the object has been stored, a failure can no longer be reported as if nothing had happened.
// The error kind becomes RewritePublicationOrphaned and lists the object left behind.
TEST_P(RewritePublicationTest, FailuresAfterPublicationOrphanExactlyThatObject) {
  // What was stored is not what was built (same size).
  env.fault->on_publish = [](const ObjectName& object, backend::ByteSpan bytes, auto mode, const auto& fault)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    Bytes damaged(bytes.begin(), bytes.end());
    // Flipping a bit keeps the size the same, so the damage comes to light only when the stored
    // bytes are read back and compared.
    damaged[damaged.size() / 3] ^= 1;
    return fault.inner_publish(object, damaged, mode);
  };
  auto damaged = publish(artifact("out-9"));
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind(), LKind::RewritePublicationOrphaned);
  EXPECT_EQ(damaged.error().reason(), "table rewrite published output before byte-exact validation failed");
  EXPECT_EQ(damaged.error().code(), "ambiguous_commit.lifecycle.rewrite_publication_orphan");
  EXPECT_EQ(std::vector<std::string>(damaged.error().objects().begin(), damaged.error().objects().end()),
            std::vector<std::string>{output_name("out-9").text()});
  // Without this reset, the outputs published below would be damaged as well and would fail the
  // byte comparison before reaching the check each case is about.
  env.fault->on_publish = nullptr;

  // A materialization output whose layer has fork version 0: published, then orphaned.
  auto zero = publish(artifact("out-10"), RewriteLayerProvenance{kSource, core::CommitVersion(0)});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), LKind::RewritePublicationOrphaned);
  EXPECT_EQ(zero.error().reason(), "table rewrite published replacement before provenance validation failed");
  const auto* format_error = zero.error().source_as<format::FormatError>();
  ASSERT_NE(format_error, nullptr);
  EXPECT_EQ(format_error->to_string(), "materialization_fork_version value is invalid");
  // The object is still in the backend: a failed provenance check does not delete what was
  // published, which is why the error reports an orphan.
  EXPECT_TRUE(publishing.object_exists(output_name("out-10")).value());

  // A proper layer tags the table and its provenance.
  auto materialized = publish(artifact("out-11"), RewriteLayerProvenance{kSource, core::CommitVersion(9)});
  ASSERT_TRUE(materialized.has_value()) << materialized.error().to_string();
  // The source branch and fork version appear twice, in the manifest provenance and in the table's
  // layer tag, and both must come from the layer that was passed in.
  EXPECT_EQ(materialized->provenance, TableManifestTableProvenance::materialized(kSource, 9));
  EXPECT_EQ(materialized->table.materialization_layer(),
            (branch::BranchMaterializationLayerTag{kSource, core::CommitVersion(9)}));

  // Rows of another branch are published but can never be this branch's table.
  auto foreign = publish_rewrite_artifact(kSource, 1, publishing, verifying, artifact("out-12"), std::nullopt,
                                          nullptr, nullptr);
  // The call went past the fixture's publish(), which fixes the branch to kBranch, and asked for
  // kSource. The row keys carry 0x11 instead of 0x22, and this shows up only when the branch table
  // is built from the published object.
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().reason(), "table rewrite published output before branch table validation failed");
  EXPECT_NE(foreign.error().source_as<branch::BranchRuntimeError>(), nullptr);
}

// The first call stores the object, so the second one takes the adoption path. The hooks let its
// comparison pass and make everything after it report the object as missing.
TEST_P(RewritePublicationTest, AdoptedObjectSweptBeforeTheReaderOpensIsARace) {
  const table::BuiltTableArtifact built = artifact("out-13");
  ASSERT_TRUE(publish(built).has_value());
  // The comparison succeeds, then the object disappears before the reader opens it.
  const ObjectName name = output_name("out-13");
  bool compared = false;
  env.fault->on_read_range = [&](const ObjectName&, uint64_t offset, uint64_t length)
      -> std::optional<Result<Bytes, BackendError>> {
    // A read of the full length from offset 0 is taken to be the comparison. Reads of other ranges
    // fail as not found, as they would once the object is gone.
    if (offset == 0 && length == built.bytes.size()) {
      compared = true;
      return std::nullopt;
    }
    return std::unexpected(not_found_error(name.text()));
  };
  env.fault->on_metadata = [&](const ObjectName& object) -> std::optional<Result<backend::BackendMetadata, BackendError>> {
    // Metadata calls made before the comparison must still succeed, or the test would hit the
    // earlier race already covered with out-3.
    if (compared) return std::unexpected(not_found_error(object.text()));
    return std::nullopt;
  };
  auto raced = publish(built);
  ASSERT_FALSE(raced.has_value());
  EXPECT_EQ(raced.error().kind(), LKind::RewriteOutputRacedSweep);
  EXPECT_EQ(raced.error().raced_object(), name);
}

// Bool() yields false and true, which the fixture hands to service_backend; the lambda turns them
// into readable suffixes for the test names.
INSTANTIATE_TEST_SUITE_P(Backends, RewritePublicationTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

// Builds an orphan error by hand, without publishing. The arbitrary format error gives it a
// source, so a test can check that merging keeps it.
LifecycleError orphan(std::string_view object, std::string_view reason) {
  return LifecycleError::rewrite_publication_orphaned({std::string(object)}, reason,
                                                      core::make_error_source(format::FormatError::invalid_value("x")));
}

// partial_publish_error combines the outputs that were already published with the failure that
// stopped the run. The result depends on the failure: orphan errors are merged, sweep races pass
// through, and other errors are wrapped.
TEST(RewritePublicationErrorsTest, PartialPublishErrorNamesEveryPublishedObjectExceptOnASweepRace) {
  ServiceBackend env = service_backend(false);
  TableObjectService objects{env.handle};
  std::vector<PublishedRewriteOutput> outputs;
  for (const char* id : {"a", "b"})
    outputs.push_back(publish_rewrite_artifact(kBranch, 1, objects, objects, artifact(id), std::nullopt, nullptr,
                                               nullptr)
                          .value());
  const std::string a = outputs[0].object_facts.object.text();
  const std::string b = outputs[1].object_facts.object.text();

  const LifecycleError c_orphan = orphan("tables/x/l0001/c", "table rewrite published output before lazy reader reopen failed");
  // With nothing published before the failure there is nothing to add, so the error comes back
  // unchanged.
  EXPECT_EQ(partial_publish_error({}, c_orphan), c_orphan);

  // The earlier outputs come first, in publication order, followed by the object the failure
  // already named. Reason and source remain those of the failure, so its cause is not lost.
  const LifecycleError merged = partial_publish_error(outputs, c_orphan);
  EXPECT_EQ(merged.kind(), LKind::RewritePublicationOrphaned);
  EXPECT_EQ(std::vector<std::string>(merged.objects().begin(), merged.objects().end()),
            (std::vector<std::string>{a, b, "tables/x/l0001/c"}));
  EXPECT_EQ(merged.reason(), c_orphan.reason());
  EXPECT_EQ(merged.source(), c_orphan.source());

  const LifecycleError race = LifecycleError::rewrite_output_raced_sweep(object_name("tables/x/l0001/c"));
  // The race is returned as it is although a and b were published, so a caller can still recognise
  // it by its kind.
  EXPECT_EQ(partial_publish_error(outputs, race), race);

  const LifecycleError budget = LifecycleError::maintenance_failed("storage budget ledger lock is poisoned");
  // This failure names no objects, so a new orphan error is made that lists a and b and carries
  // the original as its source.
  const LifecycleError wrapped = partial_publish_error(outputs, budget);
  EXPECT_EQ(wrapped.kind(), LKind::RewritePublicationOrphaned);
  EXPECT_EQ(wrapped.reason(), "table rewrite partially published outputs before failure");
  EXPECT_EQ(std::vector<std::string>(wrapped.objects().begin(), wrapped.objects().end()),
            (std::vector<std::string>{a, b}));
  ASSERT_NE(wrapped.source_as<LifecycleError>(), nullptr);
  EXPECT_EQ(*wrapped.source_as<LifecycleError>(), budget);

  // Recording: in order, stopping at the first contradiction.
  LifecycleDurableTableCatalog catalog;
  ASSERT_TRUE(record_published_outputs(catalog, outputs));
  EXPECT_EQ(catalog.find("a")->object_facts, outputs[0].object_facts);
  EXPECT_EQ(catalog.find("b")->table_provenance, TableManifestTableProvenance::rewritten());
  LifecycleDurableTableCatalog conflicting;
  // The object facts are the same as those in the output; only the provenance differs, flushed
  // against rewritten. That alone is enough for a conflict.
  ASSERT_TRUE(conflicting.record_table_with_provenance("a", outputs[0].object_facts,
                                                       TableManifestTableProvenance::flushed()));
  auto refused = record_published_outputs(conflicting, outputs);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "table identity has conflicting durable object facts");
  // The conflict on a ends the recording, so b, which comes after it, is not added.
  EXPECT_FALSE(conflicting.contains("b"));
}

// Checks the mapping by itself, with errors built by hand. The last case maps an existing object
// to a failure, whereas publish_rewrite_artifact first compares that object and may adopt it.
TEST(RewritePublicationErrorsTest, ServiceErrorsMapToTheirLifecycleErrors) {
  const ObjectName name = object_name("tables/b/l0001/t");
  const auto prefix = morvex::testing::object_prefix("tables");
  struct Case {
    TableObjectServiceError error;
    std::string_view reason;
  };
  // The layout error comes from a real refusal, since table_object rejects an empty branch name.
  // The other errors are made through their factories.
  const Case cases[] = {
      {TableObjectServiceError::layout(ObjectLayout::table_object("", 1, "t").error()),
       "table rewrite object layout failed"},
      {TableObjectServiceError::list(prefix, io_error("x")), "table rewrite object list failed"},
      {TableObjectServiceError::metadata(name, io_error("x")), "table rewrite object metadata failed"},
      {TableObjectServiceError::decode(name, format::FormatError::invalid_value("x")),
       "table rewrite object decode failed"},
      {TableObjectServiceError::invalid_publish_metadata(name, "object"),
       "table rewrite object publish metadata invalid"},
      {TableObjectServiceError::publish(name, PublishError::precondition_failed(name, "exists")),
       "table rewrite output already exists"},
  };
  for (const Case& c : cases) {
    const LifecycleError mapped = rewrite_table_service_error(c.error);
    EXPECT_EQ(mapped.kind(), LKind::RewritePublicationFailed) << c.reason;
    EXPECT_EQ(mapped.reason(), c.reason);
    EXPECT_EQ(mapped.to_string(), "table rewrite publication failed: " + std::string(c.reason));
    EXPECT_EQ(mapped.code(), "failed_precondition.lifecycle.rewrite_publication");
    ASSERT_NE(mapped.source_as<TableObjectServiceError>(), nullptr);
  }
}

// Before outputs are used, each must be neither claimed by a sweep nor missing from the backend.
// The cases build on one another, so the claim and the deletion have to stay in this order.
TEST(RewritePublicationErrorsTest, SweepVerificationSeesClaimedAndVanishedOutputs) {
  ServiceBackend env = service_backend(false);
  TableObjectService objects{env.handle};
  const auto a = publish_rewrite_artifact(kBranch, 1, objects, objects, artifact("a"), std::nullopt, nullptr, nullptr)
                     .value();
  const auto b = publish_rewrite_artifact(kBranch, 1, objects, objects, artifact("b"), std::nullopt, nullptr, nullptr)
                     .value();
  const std::vector<PublishedRewriteOutput> outputs{a, b};
  InFlightTableOutputs sweep;
  int metadata_calls = 0;
  // Counts the existence checks and lets them through. An empty list costs none and two outputs
  // cost two.
  env.fault->on_metadata = [&](const ObjectName&) -> std::optional<Result<backend::BackendMetadata, BackendError>> {
    ++metadata_calls;
    return std::nullopt;
  };

  EXPECT_TRUE(verify_output_objects_not_swept({}, sweep, objects));
  EXPECT_EQ(metadata_calls, 0);
  EXPECT_TRUE(verify_rewrite_outputs_not_swept(outputs, sweep, objects));
  EXPECT_EQ(metadata_calls, 2);

  // Claimed by a running sweep, though still present.
  sweep.add(b.object_facts.object);
  auto claimed = verify_rewrite_outputs_not_swept(outputs, sweep, objects);
  ASSERT_FALSE(claimed.has_value());
  // The object still exists, so the claim alone decides. The error names b although a was in
  // order.
  EXPECT_EQ(claimed.error().raced_object(), b.object_facts.object);
  // Dropping the claim leaves the deleted object as the only possible cause of the next failure.
  sweep.remove_one(b.object_facts.object);

  // Already gone.
  ASSERT_TRUE(env.handle.delete_object(a.object_facts.object).has_value());
  auto gone = verify_rewrite_outputs_not_swept(outputs, sweep, objects);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), LKind::RewriteOutputRacedSweep);
  EXPECT_EQ(gone.error().raced_object(), a.object_facts.object);

  // The existence check itself failing.
  env.fault->on_metadata = [](const ObjectName&) -> std::optional<Result<backend::BackendMetadata, BackendError>> {
    // Unavailable leaves open whether the object exists, so the result must be a metadata failure
    // and not a sweep race, even though a really has been deleted by now.
    return std::unexpected(io_error("metadata"));
  };
  auto unknown = verify_rewrite_outputs_not_swept(outputs, sweep, objects);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().reason(), "table rewrite object metadata failed");
}

}  // namespace
}  // namespace rewrite_publication_test
}  // namespace morvex::storage::lifecycle
