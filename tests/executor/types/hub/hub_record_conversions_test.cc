// The hub's wire records read from answer bodies and converted into the
// command surface's records: values carried across through a value tree
// (checked names and times become the wire writer's texts, free values get
// sorted keys), keys the target does not declare dropped, and an answer that
// does not fit refused whole with the schema-mismatch error.
#include "executor/types/hub/hub_record_conversions.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/record_texts.h"

namespace morvex::executor::types::hub {
namespace {

namespace wire = ::morvex::hub::protocol;
using morvex::test::text_of;

const std::string kHashText = "blake3:" + std::string(64, 'e');

TEST(HubRecordConversions, WireAnswersConvertThroughTheirValueTrees) {
  auto info = wire::InfoResponse::read(
      R"({"protocol_version":"1","server_implementation":"hubd","server_version":"2","hash_algorithm":"blake3",)"
      R"("max_object_size_bytes":1,"max_manifest_size_bytes":2,"max_dataset_size_bytes":3,)"
      R"("supported_object_content_types":["b","a"],"telemetry_endpoint_enabled":true,"region":"eu"})");
  ASSERT_TRUE(info.has_value()) << info.error().message();
  auto hub_info = hub_info_from_wire(std::move(*info));
  ASSERT_TRUE(hub_info.has_value()) << hub_info.error().to_string();
  EXPECT_EQ(text_of(*hub_info),
            R"({"protocol_version":"1","server_implementation":"hubd","server_version":"2","hash_algorithm":"blake3",)"
            R"("max_object_size_bytes":1,"max_manifest_size_bytes":2,"max_dataset_size_bytes":3,)"
            R"("supported_object_content_types":["b","a"],"telemetry_endpoint_enabled":true})");

  // The hub's time text is normalised by the wire record before it arrives.
  auto page = wire::PaginationEnvelope::read(
      R"({"total":7,"offset":0,"limit":1,"items":[{"name":"trips","description":"d","size_bytes":1,)"
      R"("downloads":2,"primitives":["kv","graph"],"tasks":[],"tags":[],"license":"mit","default_branch":"main",)"
      R"("last_updated":"2024-05-01T10:00:00.000+00:00","badge":"official","extra":1}]})");
  ASSERT_TRUE(page.has_value()) << page.error().message();
  auto hub_page = hub_dataset_page_from_wire(std::move(*page));
  ASSERT_TRUE(hub_page.has_value()) << hub_page.error().to_string();
  EXPECT_EQ(text_of(*hub_page),
            R"({"total":7,"offset":0,"limit":1,"items":[{"name":"trips","description":"d","size_bytes":1,)"
            R"("downloads":2,"primitives":["kv","graph"],"tasks":[],"tags":[],"license":"mit","default_branch":"main",)"
            R"("last_updated":"2024-05-01T10:00:00Z","badge":"official"}]})");

  auto card = wire::DatasetCard::read(
      R"({"name":"trips","description":"d","size_bytes":10,"downloads":0,"primitives":["kv"],"tasks":[],"tags":[],)"
      R"("license":"mit","default_branch":"main","last_updated":"2024-05-01T10:00:00Z","owner":"ana",)"
      R"("summary_excerpt":"s","created":"2024-04-01T08:00:00.000+00:00","manifest_hash":")" + kHashText +
      R"(","engine_version_required":">=0.3","format_version":"1","capability_registry_version":4294967295,)"
      R"("clone_command":"morvex clone trips","readme":"# trips","unknown_top":{"deep":[1]},)"
      R"("provenance":["src","cur"],"schema":{"json":{"fields":{"b":"int","a":"text"}}}})");
  ASSERT_TRUE(card.has_value()) << card.error().message();
  auto hub_card = hub_dataset_card_from_wire(std::move(*card));
  ASSERT_TRUE(hub_card.has_value()) << hub_card.error().to_string();
  EXPECT_EQ(hub_card->summary.name, "trips");
  EXPECT_EQ(hub_card->created, "2024-04-01T08:00:00Z");
  EXPECT_EQ(hub_card->capability_registry_version, 4294967295u);
  ASSERT_TRUE(hub_card->provenance.has_value());
  EXPECT_EQ(hub_card->provenance->curator, "cur");
  const std::string card_text = text_of(*hub_card);
  EXPECT_EQ(card_text.find("unknown_top"), std::string::npos);
  // The wire card always writes both maps; they are empty here, so the
  // command surface's card leaves them out.
  EXPECT_EQ(card_text.find("quick_start_snippets"), std::string::npos);
  EXPECT_NE(card_text.find(R"("schema":{"json":{"fields":{"a":"text","b":"int"}}})"), std::string::npos) << card_text;

  auto refs = wire::RefList::read(R"({"dataset":"trips","default_branch":"main","refs":[{"branch":"team/main",)"
                                  R"("manifest_hash":")" + kHashText + R"(","last_updated":"2024-05-01T10:00:00+02:00"}]})");
  ASSERT_TRUE(refs.has_value()) << refs.error().message();
  auto hub_refs = hub_ref_list_from_wire(std::move(*refs));
  ASSERT_TRUE(hub_refs.has_value()) << hub_refs.error().to_string();
  EXPECT_EQ(text_of(*hub_refs), R"({"dataset":"trips","default_branch":"main","refs":[{"branch":"team/main",)"
                                R"("manifest_hash":")" + kHashText + R"(","last_updated":"2024-05-01T10:00:00+02:00"}]})");
}

TEST(HubRecordConversions, AnAnswerThatDoesNotFitIsRefusedWhole) {
  // A time RFC 3339 cannot hold is the one way a wire record's writer fails.
  auto yanked = wire::YankedList::read(R"({"generated_at":"2024-05-01T10:00:00Z","total":1,"items":[]})");
  ASSERT_TRUE(yanked.has_value()) << yanked.error().message();
  yanked->generated_at.year = 10000;
  auto converted = hub_yanked_list_from_wire(std::move(*yanked));
  ASSERT_FALSE(converted.has_value());
  EXPECT_EQ(converted.error().code(), "unavailable.executor.hub_transport");
  const std::string prefix =
      "the hub response does not match this build's schema (a newer hub protocol revision?) \u2014 upgrade morvex: ";
  EXPECT_TRUE(std::string(converted.error().message()).starts_with(prefix)) << converted.error().message();
  EXPECT_GT(converted.error().message().size(), prefix.size());
  EXPECT_TRUE(converted.error().status().details.empty());
  EXPECT_TRUE(converted.error().status().hints.empty());
  // A reader's text stands after the template unchanged.
  EXPECT_EQ(hub_schema_mismatch("missing field `x`").message(), prefix + "missing field `x`");
}

}  // namespace
}  // namespace morvex::executor::types::hub
