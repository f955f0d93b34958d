/*
 * Checks the table of branch capability adapters and how each adapter turns a stored row into an
 * entity and back. The helpers build rows and raw keys, interpret_row decodes them into identity,
 * value and version, and write_mutation must lead back to the key the row came from. The
 * damaged-row cases feed the same interpret_row and pin the exact error code and message, while
 * authored_value is checked separately on bytes that need no row key. Tests share no state; each
 * one looks its adapters up through adapter_of.
 */
#include "engine/branch/capability_branch_adapter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/data/json/json_document.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::branch {
namespace {

using data::kv::ProductSpace;
using persistence::PersistenceReadRow;
using persistence::RowClass;
using persistence::RowTag;

using test::space;
// Copies the characters as they are, so embedded zero bytes survive as long as the caller's view
// has an explicit length.
EntityBytes bytes(std::string_view text) { return EntityBytes(text.begin(), text.end()); }

// The final false marks the row as not deleted. Passing nullopt as the value therefore makes a row
// that claims to be present yet has no content, which the damaged-row cases rely on.
PersistenceReadRow live(EntityBytes key, std::optional<EntityBytes> value, uint64_t version = 7) {
  return PersistenceReadRow{std::move(key), std::move(value), version, 100, false};
}
// Differs from a live row without a value only in the final flag, and that flag decides whether
// interpret_row accepts the missing value or refuses it.
PersistenceReadRow tombstone(EntityBytes key) { return PersistenceReadRow{std::move(key), std::nullopt, 9, 100, true}; }

// Appends the rest unchecked, so tests can form keys that the typed encoders are not asked for,
// such as an empty KV key or a seven-byte event sequence.
EntityBytes key_of(RowTag tag, std::string_view space_name, std::string_view rest) {
  return persistence::encode_user_key(tag, space_name, bytes(rest));
}

// Pins order, names and row classes together, so adding or moving a capability means updating all
// three lists in step.
TEST(CapabilityBranchAdapterTest, NineCapabilitiesInOrderWithTheirFacts) {
  const std::vector<std::string> names = {"kv",    "json",           "vector",     "vector_collection", "event",
                                          "graph_metadata", "graph_node", "graph_edge", "graph_ontology"};
  // Row class numbers do not follow capability order: vector sits at index 2 with class 4, and
  // vector_collection at index 3 with class 3.
  const std::vector<uint8_t> classes = {0, 1, 4, 3, 5, 8, 9, 10, 13};
  const std::vector<bool> promotable = {true, true, true, false, false, false, false, false, false};
  ASSERT_EQ(capability_adapters().size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    const auto& slot = capability_adapters()[i];
    // The enum value must equal the table position, so a reordered enum or table fails here even
    // if the names still match.
    EXPECT_EQ(static_cast<size_t>(slot.capability), i);
    EXPECT_EQ(name(slot.capability), names[i]);
    // The facts and the adapter report the row class and promotion support separately; both are
    // compared with the same lists so the two sources cannot drift apart.
    EXPECT_EQ(static_cast<uint8_t>(facts_of(slot.capability).row_class), classes[i]) << names[i];
    EXPECT_EQ(facts_of(slot.capability).supports_promotion, promotable[i]) << names[i];
    ASSERT_NE(slot.adapter, nullptr) << names[i];
    EXPECT_EQ(slot.adapter->capability(), slot.capability);
    EXPECT_EQ(static_cast<uint8_t>(slot.adapter->row_class()), classes[i]);
    EXPECT_EQ(slot.adapter->supports_promotion(), promotable[i]);
    EXPECT_EQ(slot.adapter->derived_disposition(), DerivedStateDisposition::Current);
    EXPECT_EQ(adapter_of(slot.capability), slot.adapter);
  }
}

TEST(CapabilityBranchAdapterTest, SpacePrefixAndWriteMutationInvertInterpretRow) {
  const auto& kv = *adapter_of(ComparedCapability::Kv);
  // The prefix is two tag bytes, a two-byte big-endian length and the name. For "default" the
  // length is 00 07, followed by its seven letters.
  EXPECT_EQ(kv.space_prefix(space("default")),
            (EntityBytes{0x01, 0x6B, 0x00, 0x07, 'd', 'e', 'f', 'a', 'u', 'l', 't'}));
  core::BranchId::Bytes raw;
  raw.fill(0x33);
  const core::BranchId storage_branch(raw);
  // The KV key holds a zero byte and 0xFF, so the round trip also covers keys that are not text.
  // Its explicit length of 3 is needed because the literal would otherwise end at the zero byte.
  const struct {
    ComparedCapability capability;
    EntityBytes key;
  } cases[] = {
      {ComparedCapability::Kv, key_of(RowTag::Kv, "s", std::string("k\0\xff", 3))},
      {ComparedCapability::Json, persistence::encode_json_document_key(
                                     space("s"), data::json::JsonDocumentId::create("doc-1").value())},
      {ComparedCapability::Event, persistence::encode_event_key(space("s"), 1)},
  };
  for (const auto& c : cases) {
    const auto& adapter = *adapter_of(c.capability);
    ASSERT_OK_AND_ASSIGN(auto entity, adapter.interpret_row(space("s"), live(c.key, bytes("stored"))));
    EXPECT_EQ(entity.value, bytes("stored"));
    EXPECT_EQ(entity.version, 7u);
    // The identity from interpret_row goes straight back in, so a match on the full row address
    // proves that no part of the key was lost or changed in decoding.
    auto put = adapter.write_mutation(storage_branch, space("s"), entity.identity, EntitySummary{bytes("stored")});
    ASSERT_TRUE(std::holds_alternative<persistence::RowPut>(put));
    const auto& row = std::get<persistence::RowPut>(put);
    EXPECT_EQ(row.address, (persistence::RowAddress{c.key, storage_branch, adapter.row_class()}));
    EXPECT_EQ(row.value, bytes("stored"));
    // A summary without a value asks for a removal, so the adapter must return a RowDelete for the
    // same key instead of a put with empty bytes.
    auto removal = adapter.write_mutation(storage_branch, space("s"), entity.identity, EntitySummary{});
    ASSERT_TRUE(std::holds_alternative<persistence::RowDelete>(removal));
    EXPECT_EQ(std::get<persistence::RowDelete>(removal).address.key, c.key);
    // A deletion marker is an entity without a value.
    ASSERT_OK_AND_ASSIGN(auto deleted, adapter.interpret_row(space("s"), tombstone(c.key)));
    // The identity comes from the key alone, so a live row and a deletion marker for one key must
    // give the same entity.
    EXPECT_EQ(deleted.identity, entity.identity);
    EXPECT_FALSE(deleted.value.has_value());
  }
  // Event identities are the sequence's 8 big-endian bytes.
  ASSERT_OK_AND_ASSIGN(auto first, adapter_of(ComparedCapability::Event)
                                       ->interpret_row(space("x"), live(persistence::encode_event_key(space("x"), 1),
                                                                        bytes("e"))));
  EXPECT_EQ(first.identity, (EntityBytes{0, 0, 0, 0, 0, 0, 0, 1}));
}

// Each row breaks one rule, so the expected message shows which check refused it. An empty KV key
// is the exception in kind: it reports invalid_argument, while the other cases report data_loss.
// The event cases use 7 zero bytes for a bad length and 8 for a well-formed sequence whose space
// or value is wrong.
TEST(CapabilityBranchAdapterTest, DamagedRowsAreRefusedWithTheModelsCodes) {
  const struct {
    ComparedCapability capability;
    PersistenceReadRow row;
    std::string code;
    std::string message;
  } cases[] = {
      {ComparedCapability::Kv, live(key_of(RowTag::Kv, "other", "k"), bytes("v")), "data_loss.engine.kv_key",
       "stored KV row key is not valid for the selected product space"},
      {ComparedCapability::Kv, live(key_of(RowTag::Kv, "s", ""), bytes("v")), "invalid_argument.engine.kv_key",
       "KV key must not be empty"},
      {ComparedCapability::Kv, live(key_of(RowTag::Kv, "s", "k"), std::nullopt), "data_loss.engine.kv_value",
       "stored KV row is present but carries no value"},
      {ComparedCapability::Json, live(key_of(RowTag::JsonDocument, "other", "d"), bytes("v")),
       "data_loss.engine.json_key", "stored JSON row key is not valid for the selected product space"},
      {ComparedCapability::Json, live(key_of(RowTag::JsonDocument, "s", "\xff"), bytes("v")),
       "data_loss.engine.json_key", "stored JSON row key is not valid UTF-8"},
      {ComparedCapability::Json, live(key_of(RowTag::JsonDocument, "s", "d"), std::nullopt),
       "data_loss.engine.json_document", "stored JSON document row is present but carries no value"},
      {ComparedCapability::Event, live(key_of(RowTag::Event, "s", std::string(7, '\0')), bytes("v")),
       "data_loss.engine.event_key", "stored event row key has an invalid sequence length"},
      {ComparedCapability::Event, live(key_of(RowTag::Event, "other", std::string(8, '\0')), bytes("v")),
       "data_loss.engine.event_key", "stored event row key is not valid for the selected product space"},
      {ComparedCapability::Event, live(key_of(RowTag::Event, "s", std::string(8, '\0')), std::nullopt),
       "data_loss.engine.event_record", "stored event row is present but carries no value"},
  };
  for (const auto& c : cases) {
    auto refused = adapter_of(c.capability)->interpret_row(space("s"), c.row);
    // Has to stop the test on success, since the next lines read the error of a result that would
    // hold none.
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error().code(), c.code);
    EXPECT_EQ(refused.error().message(), c.message);
  }
}

TEST(CapabilityBranchAdapterTest, AuthoredValues) {
  // KV and events report the stored bytes unchanged.
  for (auto capability : {ComparedCapability::Kv, ComparedCapability::Event}) {
    ASSERT_OK_AND_ASSIGN(auto value, adapter_of(capability)->authored_value(bytes("\x01{raw}")));
    EXPECT_EQ(value, bytes("\x01{raw}"));
  }
  // A document reports its JSON value alone, compact; its envelope stays out.
  data::json::JsonDocument document{
      .id = data::json::JsonDocumentId::create("d").value(),
      .value = data::json::JsonValue::create(nlohmann::json::parse(R"({"b": [1, 2], "a": "x"})")).value(),
      .document_version = 4,
      .updated_at_micros = 99,
  };
  ASSERT_OK_AND_ASSIGN(auto stored, data::json::encode_stored_document(document));
  const auto& json = *adapter_of(ComparedCapability::Json);
  ASSERT_OK_AND_ASSIGN(auto value, json.authored_value(stored));
  // Object keys come out sorted and without spaces, although the input put "b" first. The id,
  // version 4 and timestamp 99 must not appear.
  EXPECT_EQ(value, bytes(R"({"a":"x","b":[1,2]})"));
  auto other_version = stored;
  // The first stored byte carries the format version, so changing it alone must be enough for a
  // refusal before the remaining, still intact, bytes count.
  other_version[0] = 0x02;
  auto refused = json.authored_value(other_version);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "data_loss.engine.json_document");
  EXPECT_EQ(refused.error().message(), "stored JSON document has an unknown format version");
}

}  // namespace
}  // namespace morvex::engine::branch
