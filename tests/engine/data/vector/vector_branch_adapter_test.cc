/*
 * Checks how the branch layer sees vector and vector collection rows through their two adapters. A
 * stored row is interpreted into an identity, an optional value and a version, and writing a
 * mutation from that identity must lead back to the same row key. Damaged rows must be refused
 * with a specific code and message, and the authored value must show what a user wrote without
 * bookkeeping such as the revision. Expected keys and identities are spelled out as bytes, so a
 * change in the stored layout shows up here.
 */
#include "engine/data/vector/vector_branch_adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/data/vector/vector_collection_record.h"
#include "engine/data/vector/vector_record.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"
#include "fixtures/result_matchers.h"
#include "fixtures/vector_service_values.h"

namespace morvex::engine::data::vector {
namespace vector_branch_adapter_test {
namespace {

using branch::ComparedCapability;
using branch::EntityBytes;
using branch::EntitySummary;
using persistence::PersistenceReadRow;
using persistence::RowTag;
using test::space;
using test::vector_collection;
using test::vector_key;

EntityBytes bytes(std::string_view text) { return EntityBytes(text.begin(), text.end()); }
// The length-prefixed collection name, then `rest`.
EntityBytes framed(std::string_view collection, std::string_view rest) {
  // The length takes two bytes, high byte first, so "docs" becomes 00 04 followed by its letters.
  // The high byte is fixed at zero, which limits this helper to names of at most 255 bytes.
  EntityBytes out = {0x00, static_cast<uint8_t>(collection.size())};
  out.insert(out.end(), collection.begin(), collection.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}
// Live rows use version 7 and markers version 9, so an expectation can tell which of the two an
// entity came from.
PersistenceReadRow live(EntityBytes key, std::optional<EntityBytes> value) {
  return PersistenceReadRow{std::move(key), std::move(value), 7, 100, false};
}
PersistenceReadRow marker(EntityBytes key) { return PersistenceReadRow{std::move(key), std::nullopt, 9, 100, true}; }

// The adapters are obtained by capability, the way the branch code selects one, and are
// dereferenced without a check, so both capabilities must have an adapter.
const branch::CapabilityBranchAdapter& vectors() { return *branch::adapter_of(ComparedCapability::Vector); }
const branch::CapabilityBranchAdapter& collections() {
  return *branch::adapter_of(ComparedCapability::VectorCollection);
}

// Only the revision varies between calls; key, embedding and metadata stay the same, which the
// authored value test depends on.
EntityBytes stored_vector(uint64_t revision) {
  return encode_vector_record(VectorRecord{.collection = vector_collection("docs"),
                                           .key = vector_key("k"),
                                           .vector_revision = revision,
                                           .embedding = test::vector_embedding({0.1f, 2.0f}),
                                           .metadata = test::vector_metadata(R"({"b":1,"a":"x"})")})
      .value();
}

// The identity is the key after the space prefix, and write_mutation given
// that identity addresses exactly the row it came from.
TEST(VectorBranchAdapterTest, WriteMutationRebuildsTheRowKeyOfEveryIdentity) {
  // The expected prefix is 01, the row tag letter, then the space name behind its own two-byte
  // length. The tag is what keeps the two kinds of row apart.
  EXPECT_EQ(vectors().space_prefix(space("s1")), (EntityBytes{0x01, 'v', 0x00, 0x02, 's', '1'}));
  EXPECT_EQ(collections().space_prefix(space("s1")), (EntityBytes{0x01, 'c', 0x00, 0x02, 's', '1'}));
  core::BranchId::Bytes raw;
  raw.fill(0x44);
  const core::BranchId storage_branch(raw);
  // The cases take in an empty vector key, a key holding a slash and a two-byte UTF-8 character,
  // and a collection. The empty key and the collection share one identity, the framed "docs" with
  // nothing after it, so an identity has meaning only together with its adapter.
  const struct {
    const branch::CapabilityBranchAdapter& adapter;
    EntityBytes key;
    EntityBytes identity;
  } cases[] = {
      {vectors(), persistence::encode_vector_key(space("s"), vector_collection("docs"), vector_key("")),
       framed("docs", "")},
      {vectors(), persistence::encode_vector_key(space("s"), vector_collection("docs"), vector_key("k/\xc3\xa9")),
       framed("docs", "k/\xc3\xa9")},
      {collections(), persistence::encode_vector_collection_key(space("s"), vector_collection("docs")),
       framed("docs", "")},
  };
  for (const auto& c : cases) {
    ASSERT_OK_AND_ASSIGN(auto entity, c.adapter.interpret_row(space("s"), live(c.key, bytes("\x01{}"))));
    EXPECT_EQ(entity.identity, c.identity);
    // The value comes back byte for byte.
    EXPECT_EQ(entity.value, bytes("\x01{}"));
    EXPECT_EQ(entity.version, 7u);
    // A present but empty value is a put of nothing, not a delete.
    auto put = c.adapter.write_mutation(storage_branch, space("s"), entity.identity, EntitySummary{EntityBytes{}});
    ASSERT_TRUE(std::holds_alternative<persistence::RowPut>(put));
    // Compares the whole address, so the storage branch and the row class must be right as well as
    // the key.
    EXPECT_EQ(std::get<persistence::RowPut>(put).address,
              (persistence::RowAddress{c.key, storage_branch, c.adapter.row_class()}));
    EXPECT_TRUE(std::get<persistence::RowPut>(put).value.empty());
    // A summary without a value stands for absence, and so becomes a delete of the same key.
    auto removal = c.adapter.write_mutation(storage_branch, space("s"), entity.identity, EntitySummary{});
    ASSERT_TRUE(std::holds_alternative<persistence::RowDelete>(removal));
    EXPECT_EQ(std::get<persistence::RowDelete>(removal).address.key, c.key);
    // A deletion marker is an entity without a value, at the marker's version.
    ASSERT_OK_AND_ASSIGN(auto deleted, c.adapter.interpret_row(space("s"), marker(c.key)));
    EXPECT_EQ(deleted.identity, c.identity);
    EXPECT_FALSE(deleted.value.has_value());
    EXPECT_EQ(deleted.version, 9u);
  }
}

// Several cases share a code, so the message is compared too. An empty brace as the value means no
// value at all. The rows of the "other" space also lack a value yet report the key error, which
// shows that the key is examined before the value. The 0xff key is framed by hand as raw bytes;
// that byte never occurs in UTF-8.
TEST(VectorBranchAdapterTest, DamagedRowsAreRefusedWithTheirCodes) {
  const struct {
    const branch::CapabilityBranchAdapter& adapter;
    PersistenceReadRow row;
    std::string code;
    std::string message;
  } cases[] = {
      {vectors(), live(persistence::encode_vector_key(space("other"), vector_collection("d"), vector_key("k")), {}),
       "data_loss.engine.vector_key", "stored vector row key is not valid for the selected product space"},
      {vectors(), live(persistence::encode_user_key(RowTag::Vector, "s", framed("d", "\xff")), bytes("v")),
       "data_loss.engine.vector_key", "stored vector row key contains a non-UTF-8 vector key"},
      {vectors(), live(persistence::encode_vector_key(space("s"), vector_collection("d"), vector_key("k")), {}),
       "data_loss.engine.vector_record", "stored vector row is present but carries no value"},
      {collections(), live(persistence::encode_vector_collection_key(space("other"), vector_collection("d")), {}),
       "data_loss.engine.vector_collection_key",
       "stored vector collection row key is not valid for the selected product space"},
      {collections(), live(persistence::encode_vector_collection_key(space("s"), vector_collection("d")), {}),
       "data_loss.engine.vector_collection", "stored vector collection row is present but carries no value"},
  };
  for (const auto& c : cases) {
    auto refused = c.adapter.interpret_row(space("s"), c.row);
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error().code(), c.code);
    EXPECT_EQ(refused.error().message(), c.message);
  }
}

TEST(VectorBranchAdapterTest, AuthoredValues) {
  // A vector reports its embedding and metadata alone: a re-write that moved
  // only the revision reads the same.
  ASSERT_OK_AND_ASSIGN(auto first, vectors().authored_value(stored_vector(1)));
  ASSERT_OK_AND_ASSIGN(auto second, vectors().authored_value(stored_vector(2)));
  // Confirms that the revision does reach the stored bytes, without which the next comparison
  // would prove nothing.
  EXPECT_NE(stored_vector(1), stored_vector(2));
  EXPECT_EQ(first, second);
  // The float 0.1 is widened to double before printing, which gives 0.10000000149011612. Metadata
  // was supplied as b then a and comes out with its keys sorted.
  EXPECT_EQ(first, bytes(R"({"embedding":[0.10000000149011612,2.0],"metadata":{"a":"x","b":1}})"));
  // A first byte of 2 in place of 1 is refused with the record's own data loss code.
  auto refused = vectors().authored_value(bytes("\x02{}"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "data_loss.engine.vector_record");

  // A collection reports its stored configuration, version byte included.
  ASSERT_OK_AND_ASSIGN(auto config, encode_collection_config(vector_collection("docs"), test::vector_config(3)));
  ASSERT_EQ(config.front(), 0x01);
  ASSERT_OK_AND_ASSIGN(auto reported, collections().authored_value(config));
  // Unlike a vector, a collection is reported as its stored bytes, unchanged.
  EXPECT_EQ(reported, config);
}

}  // namespace
}  // namespace vector_branch_adapter_test
}  // namespace morvex::engine::data::vector
