/*
 * Drives the table object service through publishing, opening, byte comparison, listing and
 * existence checks, over a memory backend and a local file system one. Calls go from the service
 * through a fault layer to an inner backend; the layer's hooks can count, alter or fail a call,
 * and a hook that returns nullopt lets it go on. Publishing yields facts about the stored object,
 * which later calls take back and check against the store. Tests write to the inner backend
 * directly to change stored bytes behind the service's back. A hook stays installed until it is
 * replaced or cleared, so the order of steps within a test matters.
 */
#include "storage/service/table_object_service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/object_names.h"
#include "fixtures/service_backends.h"
#include "fixtures/table_build.h"
#include "fixtures/table_model.h"

namespace morvex::storage::service {
namespace {

using namespace morvex::storage::backend;
using morvex::testing::object_name;
using morvex::testing::service_backend;
using morvex::testing::ServiceBackend;
using ReadKind = TableObjectReadError::Kind;
using ServiceKind = TableObjectServiceError::Kind;

// The text form of this id is the second part of the published object names, so tests build
// expected names from it instead of spelling them out.
const core::BranchId kBranch = core::BranchId::parse_str("00000000-0000-0000-0000-0000000000b1").value();

table::TableIdentity identity(const char* text) { return table::TableIdentity::create(text).value(); }

// The image is built under the identity t, while tests publish and open it as t1, ta or tb and
// expect success. A fixed seed gives the same table on each run, and a different seed or key count
// gives a different image to tell apart.
test::TestTable make_table(uint32_t seed, size_t keys = 40) {
  test::TableModel model = test::random_table_model(seed, keys);
  test::TestTableOptions options;
  options.rows_per_block = 4;
  return test::build_test_table(identity("t"), test::table_rows_of(model.rows), options);
}

// The parameter picks the backend: true is the local file system, false is memory. Members are
// initialised in declaration order, so env must stay above service, which takes its handle.
// GoogleTest builds a new fixture for each test, so tests do not share this state.
class TableObjectServiceTest : public ::testing::TestWithParam<bool> {
 protected:
  ServiceBackend env = service_backend(GetParam());
  TableObjectService service{env.handle};
  test::TestTable table = make_table(7);

  TableObjectFacts publish(const char* id, const test::TestTable& t) {
    auto facts = service.publish_create(kBranch, 0, identity(id), t.bytes);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(facts.has_value()) << facts.error().to_string();
    return facts.value();
  }
};

TEST_P(TableObjectServiceTest, PublishReportsTheDecodedFactsAndOpensLazily) {
  const TableObjectFacts facts = publish("t1", table);
  // Level 0 is written with four digits, as l0000.
  EXPECT_EQ(facts.object.text(), "tables/" + core::to_string(kBranch) + "/l0000/t1");
  EXPECT_EQ(facts.byte_count, table.bytes.size());
  EXPECT_EQ(facts.row_count, table.facts.row_count());
  EXPECT_EQ(facts.data_block_count, table.facts.data_block_count());
  EXPECT_EQ(facts.commit_min, table.facts.commit_min());
  EXPECT_EQ(facts.commit_max, table.facts.commit_max());
  // Reading through the inner backend goes around the hooks and the service, so this shows what
  // was really stored.
  EXPECT_EQ(env.fault->inner().read_object(facts.object).value(), table.bytes);

  // Reset after publishing, so the count below belongs to opening alone.
  env.fault->read_range_calls = 0;
  uint64_t bytes_read = 0;
  env.fault->on_read_range = [&](const ObjectName&, uint64_t, uint64_t length)
      -> std::optional<Result<Bytes, BackendError>> {
    bytes_read += length;
    return std::nullopt;
  };
  auto reader = service.open_reader(identity("t1"), facts, false, true);
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  // Opening reads the metadata ranges only, never the whole table.
  EXPECT_GT(env.fault->read_range_calls, 0);
  EXPECT_LT(bytes_read, table.bytes.size());
  EXPECT_EQ(reader->facts().row_count(), table.facts.row_count());
  // The reader flags pass through unchanged: this one refuses full materialisation.
  EXPECT_TRUE(reader->deny_full_materialization());
  EXPECT_FALSE(reader->rows().has_value());
  // Only the last flag differs from the first open: true made rows() refuse, false lets it load
  // the table. The same facts serve both opens.
  reader = service.open_reader(identity("t1"), facts, false, false);
  ASSERT_TRUE(reader.has_value());
  auto rows = reader->rows();
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  EXPECT_EQ(rows->size(), table.rows.size());
  ASSERT_TRUE(service.require_exact_bytes(facts, table.bytes).has_value());
}

TEST_P(TableObjectServiceTest, CreateOnlyKeepsTheFirstObject) {
  const TableObjectFacts first = publish("t1", table);
  // Another seed and key count give different bytes, so an overwrite would show in the final
  // comparison with the first table.
  const test::TestTable other = make_table(8, 12);
  auto again = service.publish_create(kBranch, 0, identity("t1"), other.bytes);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), ServiceKind::Publish);
  // The service error says only that publishing failed; the typed cause beneath it says why, here
  // that the name was already taken.
  EXPECT_EQ(again.error().source_as<PublishError>()->kind(), PublishFailureKind::PreconditionFailed);
  EXPECT_TRUE(again.error().to_string().starts_with("failed to publish immutable table object " + first.object.text()));
  EXPECT_EQ(env.fault->inner().read_object(first.object).value(), table.bytes);
}

TEST_P(TableObjectServiceTest, UndecodableImageIsNeverPublished) {
  Bytes broken = table.bytes;
  // Flipping one bit keeps the length, so a size check alone could not catch this image. The other
  // two bad images lack their last byte or are empty.
  broken[broken.size() / 2] ^= 0x20;
  for (const Bytes& bad : {broken, Bytes(table.bytes.begin(), table.bytes.end() - 1), Bytes{}}) {
    auto refused = service.publish_create(kBranch, 0, identity("bad"), bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ServiceKind::Decode);
  }
  // Zero publish calls shows that decoding comes first and that the refusals did not come from the
  // backend.
  EXPECT_EQ(env.fault->publish_calls, 0);
  EXPECT_FALSE(service.object_exists(ObjectLayout::table_object(core::to_string(kBranch), 0, "bad").value()).value());
}

TEST_P(TableObjectServiceTest, ChecksThePublishOutcome) {
  for (const char* field : {"object", "size_bytes", "durability"}) {
    // The hook performs the real publish and then falsifies one field of the outcome, so the
    // service has to check what a successful publish reports.
    env.fault->on_publish = [&](const ObjectName& name, ByteSpan bytes, PublishMode mode, const auto& self)
        -> std::optional<Result<PublishOutcome, PublishError>> {
      auto outcome = self.inner_publish(name, bytes, mode);
      if (std::string_view(field) == "object") outcome->object = object_name("tables/other");
      if (std::string_view(field) == "size_bytes") outcome->metadata.size_bytes = 1;
      if (std::string_view(field) == "durability") outcome->durability = PublishDurability::NonDurable;
      return outcome;
    };
    // The field name doubles as the table identity, so each round publishes under a new name. A
    // repeated name would meet the create-only refusal instead of the outcome check.
    auto result = service.publish_create(kBranch, 1, identity(field), table.bytes);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "immutable table object " + result.error().object() +
                                              " has invalid publish metadata " + field);
  }
}

TEST_P(TableObjectServiceTest, OpenComparesFactsInOrder) {
  const TableObjectFacts facts = publish("t1", table);
  // Each edit changes one field by one. The lambdas capture nothing, which is what lets them
  // convert to plain function pointers.
  struct Case {
    const char* field;
    void (*edit)(TableObjectFacts&);
  } cases[] = {
      {"byte_count", [](TableObjectFacts& f) { f.byte_count += 1; }},
      {"row_count", [](TableObjectFacts& f) { f.row_count += 1; }},
      {"data_block_count", [](TableObjectFacts& f) { f.data_block_count += 1; }},
      {"commit_min", [](TableObjectFacts& f) { f.commit_min += 1; }},
      {"commit_max", [](TableObjectFacts& f) { f.commit_max += 1; }},
  };
  for (const Case& c : cases) {
    // A fresh copy each round keeps earlier edits out, so exactly one field is wrong and the error
    // must name it.
    TableObjectFacts wrong = facts;
    c.edit(wrong);
    // Reset each round, since the rounds for the other fields may read table bytes to decode the
    // facts they compare.
    env.fault->read_range_calls = 0;
    auto reader = service.open_reader(identity("t1"), wrong, false, false);
    ASSERT_FALSE(reader.has_value()) << c.field;
    EXPECT_EQ(reader.error().to_string(),
              "immutable table object " + facts.object.text() + " decoded facts mismatch field " + c.field);
    // A wrong size is caught from the metadata, before any table byte is read.
    if (std::string_view(c.field) == "byte_count") {
      EXPECT_EQ(env.fault->read_range_calls, 0);
    }
  }
}

TEST_P(TableObjectServiceTest, SourceFailuresReachTheCallerAsThemselves) {
  const TableObjectFacts facts = publish("t1", table);
  // Only range reads fail; metadata still answers, so the size check passes and the error comes
  // from reading the table.
  env.fault->on_read_range = [](const ObjectName&, uint64_t, uint64_t) -> std::optional<Result<Bytes, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::Unavailable, "disk gone"));
  };
  auto failed = service.open_reader(identity("t1"), facts, false, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ReadKind::Backend);
  // The table reader has its own wording for a failed source read. The service returns the
  // source's attached error instead, so the caller sees the object and the cause, disk gone.
  EXPECT_EQ(failed.error().to_string(), "failed to read immutable table object " + facts.object.text() + ": disk gone");

  // Answers one byte fewer than asked. This needs a length of at least 1, because 0 - 1 would wrap
  // to a huge size.
  env.fault->on_read_range = [](const ObjectName&, uint64_t, uint64_t length)
      -> std::optional<Result<Bytes, BackendError>> { return Bytes(length - 1, 0); };
  failed = service.open_reader(identity("t1"), facts, false, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(),
            "immutable table object " + facts.object.text() + " source is invalid: short table object range read");
  // The byte comparison reports the same reason as opening, although it does not need the bytes to
  // decode as a table.
  EXPECT_EQ(service.require_exact_bytes(facts, table.bytes).error().reason(), "short table object range read");

  // Stored bytes that read back but do not decode are the reader's own error.
  env.fault->on_read_range = nullptr;
  Bytes corrupt = table.bytes;
  // The size stays the same, so the metadata check passes and the reads succeed; only decoding can
  // notice the change.
  corrupt[corrupt.size() - 10] ^= 0xff;
  // write_object replaces the stored object, which the create-only publish would refuse to do.
  ASSERT_TRUE(env.fault->inner().write_object(facts.object, corrupt).has_value());
  failed = service.open_reader(identity("t1"), facts, false, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ReadKind::Table);
  EXPECT_TRUE(failed.error().to_string().starts_with("failed to open immutable table object " + facts.object.text()));
}

TEST_P(TableObjectServiceTest, RequireExactBytes) {
  const TableObjectFacts facts = publish("t1", table);
  Bytes changed = table.bytes;
  changed[3] ^= 1;
  // Equal length with different content is reported as bytes. The shorter image below agrees on
  // all the bytes it has, yet is refused as byte_count.
  EXPECT_EQ(service.require_exact_bytes(facts, changed).error().field(), "bytes");
  Bytes shorter(table.bytes.begin(), table.bytes.end() - 1);
  EXPECT_EQ(service.require_exact_bytes(facts, shorter).error().field(), "byte_count");
  EXPECT_TRUE(service.require_exact_bytes(facts, table.bytes).has_value());
}

// An object larger than one read slice is compared slice by slice: every byte
// is still compared, and no single read covers more than a slice.
TEST_P(TableObjectServiceTest, RequireExactBytesComparesAnObjectLargerThanOneRead) {
  constexpr uint64_t kSlice = uint64_t{1} << 20;
  // 2 * 1048576 + 12345 = 2109497 bytes, so at least three reads are needed and the last slice is
  // a partial one.
  Bytes image(2 * kSlice + 12'345);
  // i * 131 alone repeats every 256 bytes; the shifted term adds one more every 2048 bytes. Byte 0
  // is 0 and byte 2048 is 1.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  const ObjectName name = morvex::testing::object_name("tables/" + core::to_string(kBranch) + "/l0000/big");
  // Written straight to the inner backend because this pattern is not a table, and publish_create
  // refuses an image it cannot decode.
  ASSERT_TRUE(env.fault->inner().write_object(name, image).has_value());
  // Only the name and size describe the object; the four ones are fillers, which the byte
  // comparison does not check.
  const TableObjectFacts facts{name, image.size(), 1, 1, 1, 1};

  uint64_t bytes_read = 0, largest_read = 0;
  env.fault->on_read_range = [&](const ObjectName&, uint64_t,
                                 uint64_t length) -> std::optional<Result<Bytes, BackendError>> {
    bytes_read += length;
    largest_read = std::max(largest_read, length);
    return std::nullopt;
  };
  EXPECT_TRUE(service.require_exact_bytes(facts, image).has_value());
  // The lengths add up to exactly the image size, so accepting the object costs one pass and no
  // repeated reads.
  EXPECT_EQ(bytes_read, image.size());
  EXPECT_LE(largest_read, kSlice);

  // One flipped byte anywhere, the first, at a slice edge or the last, is refused.
  for (const uint64_t at : {uint64_t{0}, kSlice - 1, kSlice, 2 * kSlice + 7, image.size() - 1}) {
    // Each round damages a fresh copy, so exactly one byte differs. Offsets 1048575 and 1048576
    // lie on either side of the first slice edge, and 2 * kSlice + 7 is in the partial last slice.
    Bytes damaged = image;
    damaged[at] ^= 0x10;
    ASSERT_TRUE(env.fault->inner().write_object(name, damaged).has_value());
    auto refused = service.require_exact_bytes(facts, image);
    ASSERT_FALSE(refused.has_value()) << at;
    EXPECT_EQ(refused.error().field(), "bytes") << at;
  }
}

TEST_P(TableObjectServiceTest, InventoryAndExistence) {
  // An empty store gives an empty list, not an error.
  EXPECT_TRUE(service.list_inventory().value().empty());
  // tb is published before ta, yet the inventory must list ta first: the order follows the names,
  // not the time of publishing.
  const TableObjectFacts b = publish("tb", table);
  const TableObjectFacts a = publish("ta", make_table(3, 10));
  EXPECT_TRUE(service.object_exists(a.object).value());
  EXPECT_FALSE(service.object_exists(object_name("tables/none")).value());
  // Only the local backend leaves temporary files. This one must not count as a third object
  // below.
  if (env.is_local()) env.leftover_temporary(object_name(a.object.text() + "x"), "partial");

  auto inventory = service.list_inventory().value();
  ASSERT_EQ(inventory.size(), 2u);
  EXPECT_EQ(inventory[0], std::make_pair(a.object, a.byte_count));
  EXPECT_EQ(inventory[1], std::make_pair(b.object, b.byte_count));

  // One object vanishes between the listing and its metadata read.
  env.fault->on_metadata = [&](const ObjectName& name) -> std::optional<Result<BackendMetadata, BackendError>> {
    // NotFound after the listing means the object has gone, so it is skipped and the rest is still
    // returned. Other failures, such as the denial below, fail the whole listing, since a
    // shortened list would look complete.
    if (name == a.object) return std::unexpected(BackendError(BackendErrorKind::NotFound, "gone"));
    return std::nullopt;
  };
  inventory = service.list_inventory().value();
  ASSERT_EQ(inventory.size(), 1u);
  EXPECT_EQ(inventory[0].first, b.object);
  env.fault->on_metadata = [](const ObjectName&) -> std::optional<Result<BackendMetadata, BackendError>> {
    return std::unexpected(BackendError(BackendErrorKind::PermissionDenied, "denied"));
  };
  EXPECT_EQ(service.list_inventory().error().kind(), ServiceKind::Metadata);
  // A denied lookup does not show that the object is absent, so the answer is an error and not
  // false.
  EXPECT_EQ(service.object_exists(a.object).error().to_string(),
            "failed to read immutable table object metadata " + a.object.text() + ": denied");
}

TEST_P(TableObjectServiceTest, InterruptedPublishLeavesNoObjectAndAllowsARetry) {
  // Built from the layout because the failed publish returns no facts to take the name from. It
  // must match the name publish_create uses for the same branch, level and identity.
  const ObjectName name = ObjectLayout::table_object(core::to_string(kBranch), 0, "t1").value();
  env.fault->on_publish = [&](const ObjectName& target, ByteSpan bytes, PublishMode, const auto&)
      -> std::optional<Result<PublishOutcome, PublishError>> {
    // Leaves the full image in a temporary file, as a crash between writing and linking would. The
    // hook does not call the inner publish, so the object never gets its name.
    if (env.is_local()) env.leftover_temporary(target, format::as_text(bytes));
    return std::unexpected(PublishError(target, BackendError(BackendErrorKind::Interrupted, "crash before link"),
                                        PublishFailureKind::FailedBeforeVisibility));
  };
  ASSERT_FALSE(service.publish_create(kBranch, 0, identity("t1"), table.bytes).has_value());
  EXPECT_FALSE(service.object_exists(name).value());
  EXPECT_TRUE(service.list_inventory().value().empty());  // the temporary file is never listed
  env.fault->on_publish = nullptr;
  // The retry uses the same create-only name, so it succeeds only if the leftover file does not
  // count as an existing object.
  const TableObjectFacts facts = publish("t1", table);
  EXPECT_TRUE(service.open_reader(identity("t1"), facts, false, false).has_value());
}

TEST_P(TableObjectServiceTest, BlockCacheIsUsedAndReported) {
  EXPECT_EQ(service.block_cache_resident_bytes(), 0u);
  auto cache = table::TableBlockCache::create(1 << 20).value();
  // with_block_cache returns a separate service and leaves the original without a cache. Both use
  // the same backend, so a table published through one opens through the other.
  const TableObjectService cached = service.with_block_cache(cache);
  const TableObjectFacts facts = publish("t1", table);
  auto reader = cached.open_reader(identity("t1"), facts, false, false);
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  // Loading the rows reads data blocks, which gives the cache something to hold before the sizes
  // are compared.
  ASSERT_TRUE(reader->rows().has_value());
  EXPECT_EQ(cached.block_cache_resident_bytes(), cache->resident_bytes());
  EXPECT_EQ(service.block_cache_resident_bytes(), 0u);
}

// The generator turns the parameter into the test name suffix, so a failure shows which backend it
// came from.
INSTANTIATE_TEST_SUITE_P(Backends, TableObjectServiceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

TEST(TableObjectServiceCapabilityTest, RefusalsBeforeAnythingIsTouched) {
  auto env = morvex::testing::memory_service_backend();
  TableObjectService service(env.handle);
  const test::TestTable table = make_table(5, 8);
  using C = BackendCapability;
  // Each call replaces the whole capability set. This one lacks DurablePublish; the next has it
  // but lacks DurableSync, so each refusal names a different capability.
  env.fault->set_capabilities({C::ReadObject, C::ObjectMetadata, C::DurableSync});
  auto published = service.publish_create(kBranch, 0, identity("t"), table.bytes);
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().source_as<PublishError>()->kind(), PublishFailureKind::Unsupported);
  EXPECT_TRUE(published.error().to_string().ends_with("backend does not support durable_publish"));
  env.fault->set_capabilities({C::ReadObject, C::ObjectMetadata, C::DurablePublish});
  EXPECT_TRUE(service.publish_create(kBranch, 0, identity("t"), table.bytes).error().to_string().ends_with(
      "backend does not support durable_sync"));
  EXPECT_EQ(env.fault->publish_calls, 0);

  const TableObjectFacts facts{object_name("tables/b/l0000/t"), table.bytes.size(), 1, 1, 1, 1};
  // ReadRange is still missing and the object was never stored. An error about the capability, not
  // about a missing object, shows that the capability is checked first.
  auto opened = service.open_reader(identity("t"), facts, false, false);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().to_string(), "cannot read immutable table object tables/b/l0000/t: backend lacks read_range");

  env.fault->set_capabilities({C::ReadRange});
  TableObjectFacts zero = facts;
  zero.byte_count = 0;
  EXPECT_EQ(validate_table_object_source(*env.fault, zero.object, 0).error().to_string(),
            "immutable table object tables/b/l0000/t source is invalid: table object byte count is zero");
  // Without object metadata the size is not checked up front.
  EXPECT_TRUE(validate_table_object_source(*env.fault, facts.object, 123).has_value());
}

TEST(TableObjectByteSourceEdgeTest, ReadsAtTheEnd) {
  auto env = morvex::testing::memory_service_backend();
  const ObjectName name = object_name("tables/b/l0000/t");
  ASSERT_TRUE(env.handle.write_object(name, Bytes(10, 1)).has_value());
  TableObjectByteSource source(std::make_shared<BackendHandle>(env.handle), name, 10);
  // 10 + 0 = 10 ends exactly at the recorded count, so the answer is empty; one byte more ends at
  // 11 and is refused.
  EXPECT_TRUE(source.read_at(10, 0).value().empty());
  EXPECT_EQ(source.read_at(10, 1).error().reason(), "range exceeds table object byte count");
  // Answers five bytes to a request for four. The source must refuse the surplus rather than cut
  // it off. The hook also reaches the source's copy of the handle, which leads to the same
  // backend.
  env.fault->on_read_range = [](const ObjectName&, uint64_t, uint64_t length)
      -> std::optional<Result<Bytes, BackendError>> { return Bytes(length + 1, 0); };
  EXPECT_EQ(source.read_at(0, 4).error().reason(), "long table object range read");
}

}  // namespace
}  // namespace morvex::storage::service
