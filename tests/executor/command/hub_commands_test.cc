#include "executor/command/hub_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/command/command.h"

namespace morvex::executor::command {
namespace hub_commands_test {

std::string written_command(const Command& command) {
  std::string out;
  auto written = command.serialize(out);
  EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
  return out;
}

// Bodies that read, with the record they give and the text the writer
// gives back (which reads to the same command again).
TEST(HubCommandBodies, BothFormsReadToTheirRecordsAndWriteBackInDeclarationOrder) {
  struct Case {
    std::string text;
    CommandBody body;
    std::string written;
  };
  HubListDatasets every_filter;
  every_filter.hub_url = "http://h/";
  every_filter.tasks = {"qa"};
  every_filter.tags = {"a", "b"};
  every_filter.primitives = {"kv"};
  every_filter.license = "mit";
  every_filter.size_min_bytes = 0;
  every_filter.size_max_bytes = 18446744073709551615ull;
  every_filter.sort = types::hub::HubDatasetSort::recent;
  every_filter.limit = 500;
  every_filter.offset = 4294967295u;
  const std::string every_filter_text =
      R"({"type":"hub_list_datasets","hub_url":"http://h/","tasks":["qa"],"tags":["a","b"],"primitives":["kv"],)"
      R"("license":"mit","size_min_bytes":0,"size_max_bytes":18446744073709551615,"sort":"recent","limit":500,)"
      R"("offset":4294967295})";
  const std::vector<Case> cases = {
      {R"({"type":"hub_info"})", HubInfo{}, R"({"type":"hub_info"})"},
      {R"({"type":"hub_info","hub_url":null})", HubInfo{}, R"({"type":"hub_info"})"},
      {R"(["hub_info"])", HubInfo{}, R"({"type":"hub_info"})"},
      {R"(["hub_info",""])", HubInfo{""}, R"({"type":"hub_info","hub_url":""})"},
      {R"({"dest":"p","type":"hub_clone","dataset":"d"})", HubClone{"d", std::nullopt, "p", std::nullopt},
       R"({"type":"hub_clone","dataset":"d","dest":"p"})"},
      {R"(["hub_clone","d",null,"p"])", HubClone{"d", std::nullopt, "p", std::nullopt},
       R"({"type":"hub_clone","dataset":"d","dest":"p"})"},
      {R"(["hub_clone","d","dev","p","http://h"])", HubClone{"d", "dev", "p", "http://h"},
       R"({"type":"hub_clone","dataset":"d","branch":"dev","dest":"p","hub_url":"http://h"})"},
      {R"({"type":"hub_list_datasets"})", HubListDatasets{}, R"({"type":"hub_list_datasets"})"},
      {R"(["hub_list_datasets"])", HubListDatasets{}, R"({"type":"hub_list_datasets"})"},
      {R"({"type":"hub_list_datasets","tasks":[],"limit":0,"sort":null})",
       [] {
         HubListDatasets body;
         body.limit = 0;
         return body;
       }(),
       R"({"type":"hub_list_datasets","limit":0})"},
      {R"({"offset":4294967295,"limit":500,"sort":{"recent":{}},"size_max_bytes":18446744073709551615,)"
       R"("size_min_bytes":0,"license":"mit","primitives":["kv"],"tags":["a","b"],"tasks":["qa"],)"
       R"("hub_url":"http://h/","type":"hub_list_datasets"})",
       every_filter, every_filter_text},
      {R"(["hub_list_datasets","http://h/",["qa"],["a","b"],["kv"],"mit",0,18446744073709551615,{"recent":null},)"
       R"(500,4294967295])",
       every_filter, every_filter_text},
      {R"({"type":"hub_get_dataset","name":"owner/set"})", HubGetDataset{"owner/set", std::nullopt},
       R"({"type":"hub_get_dataset","name":"owner/set"})"},
      {R"(["hub_list_refs","d","http://h"])", HubListRefs{"d", "http://h"},
       R"({"type":"hub_list_refs","dataset":"d","hub_url":"http://h"})"},
      // Not RFC 3339: refused only when the command runs.
      {R"({"type":"hub_list_yanked","since":"yesterday"})", HubListYanked{"yesterday", std::nullopt},
       R"({"type":"hub_list_yanked","since":"yesterday"})"},
      {R"(["hub_list_yanked"])", HubListYanked{}, R"({"type":"hub_list_yanked"})"},
      {R"({"type":"configure_get_key","key":""})", ConfigureGetKey{""}, R"({"type":"configure_get_key","key":""})"},
      {R"(["configure_get_key"," Created "])", ConfigureGetKey{" Created "},
       R"({"type":"configure_get_key","key":" Created "})"},
  };
  for (const Case& c : cases) {
    auto read = Command::deserialize(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
    EXPECT_EQ(read->body(), c.body) << c.text;
    const std::string written = written_command(*read);
    EXPECT_EQ(written, c.written) << c.text;
    auto again = Command::deserialize(written);
    ASSERT_TRUE(again.has_value()) << written;
    EXPECT_EQ(again->body(), read->body()) << written;
  }
}

// Every sort form reads to its order; the bad forms fail with their texts.
TEST(HubCommandBodies, EveryFormOfTheSortReads) {
  const std::vector<std::string> names = {"downloads", "recent", "name", "size"};
  for (size_t i = 0; i < names.size(); ++i) {
    for (const std::string& form :
         {"\"" + names[i] + "\"", "{\"" + names[i] + "\":null}", "{\"" + names[i] + "\":{}}"}) {
      for (const std::string& text : {R"({"type":"hub_list_datasets","sort":)" + form + "}",
                                      R"(["hub_list_datasets",null,[],[],[],null,null,null,)" + form + "]"}) {
        auto read = Command::deserialize(text);
        ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
        const auto& body = read->body().get<HubListDatasets>();
        EXPECT_EQ(body.sort, static_cast<types::hub::HubDatasetSort>(i)) << text;
        EXPECT_EQ(written_command(*read), R"({"type":"hub_list_datasets","sort":")" + names[i] + "\"}") << text;
      }
    }
  }
  auto absent = Command::deserialize(R"({"type":"hub_list_datasets","sort":null})");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->body().get<HubListDatasets>().sort, std::nullopt);
}

TEST(HubCommandBodies, RefusedBodiesNameTheirFault) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Unknown keys, each variant's field list.
      {R"({"type":"hub_info","HUB_URL":"x"})", "unknown field `HUB_URL`, expected `hub_url`"},
      {R"({"type":"hub_clone","x":1})", "unknown field `x`, expected one of `dataset`, `branch`, `dest`, `hub_url`"},
      {R"({"type":"hub_list_datasets","x":1})",
       "unknown field `x`, expected one of `hub_url`, `tasks`, `tags`, `primitives`, `license`, `size_min_bytes`, "
       "`size_max_bytes`, `sort`, `limit`, `offset`"},
      {R"({"type":"hub_get_dataset","dataset":"d"})", "unknown field `dataset`, expected `name` or `hub_url`"},
      {R"({"type":"hub_list_refs","x":1})", "unknown field `x`, expected `dataset` or `hub_url`"},
      {R"({"type":"hub_list_yanked","x":1})", "unknown field `x`, expected `since` or `hub_url`"},
      {R"({"type":"configure_get_key","x":1})", "unknown field `x`, expected `key`"},
      // Missing fields, the first in declaration order.
      {R"({"type":"hub_clone","dataset":"d"})", "missing field `dest`"},
      {R"({"type":"hub_clone"})", "missing field `dataset`"},
      {R"({"type":"hub_get_dataset"})", "missing field `name`"},
      {R"({"type":"hub_list_refs","hub_url":"h"})", "missing field `dataset`"},
      {R"({"type":"configure_get_key"})", "missing field `key`"},
      // Repeats, also after a null.
      {R"({"type":"hub_clone","dataset":"d","dest":"p","dest":"q"})", "duplicate field `dest`"},
      {R"({"type":"hub_clone","dataset":"d","branch":null,"branch":"b","dest":"p"})", "duplicate field `branch`"},
      // Array lengths.
      {R"(["hub_clone"])", "invalid length 0, expected struct variant Command::HubClone with 4 elements"},
      {R"(["hub_clone","d"])", "invalid length 2, expected struct variant Command::HubClone with 4 elements"},
      {R"(["hub_clone","d",null])", "invalid length 2, expected struct variant Command::HubClone with 4 elements"},
      {R"(["hub_clone","d",null,"p",null,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["hub_get_dataset"])", "invalid length 0, expected struct variant Command::HubGetDataset with 2 elements"},
      {R"(["hub_list_refs"])", "invalid length 0, expected struct variant Command::HubListRefs with 2 elements"},
      {R"(["configure_get_key"])",
       "invalid length 0, expected struct variant Command::ConfigureGetKey with 1 element"},
      {R"(["configure_get_key","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["hub_info",null,1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["hub_list_yanked",null,null,1])", "invalid length 3, expected 2 elements in sequence"},
      // Types and ranges.
      {R"({"type":"configure_get_key","key":null})", "invalid type: null, expected a string"},
      {R"({"type":"hub_clone","dataset":null,"dest":"p"})", "invalid type: null, expected a string"},
      {R"({"type":"hub_info","hub_url":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"hub_list_datasets","tasks":null})", "invalid type: null, expected a sequence"},
      {R"(["hub_list_datasets",null,null])", "invalid type: null, expected a sequence"},
      {R"({"type":"hub_list_datasets","tags":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"hub_list_datasets","primitives":"kv"})", "invalid type: string \"kv\", expected a sequence"},
      {R"({"type":"hub_list_datasets","limit":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"hub_list_datasets","offset":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"hub_list_datasets","size_min_bytes":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"hub_list_datasets","size_max_bytes":2.0})",
       "invalid type: floating point `2.0`, expected u64"},
      {R"({"type":"hub_list_datasets","size_max_bytes":-3})", "invalid value: integer `-3`, expected u64"},
      {R"({"type":"hub_list_datasets","limit":"5"})", "invalid type: string \"5\", expected u32"},
      // The sort's own texts.
      {R"({"type":"hub_list_datasets","sort":"Size"})",
       "unknown variant `Size`, expected one of `downloads`, `recent`, `name`, `size`"},
      {R"({"type":"hub_list_datasets","sort":{"latest":null}})",
       "unknown variant `latest`, expected one of `downloads`, `recent`, `name`, `size`"},
      {R"({"type":"hub_list_datasets","sort":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":"hub_list_datasets","sort":{"size":null,"name":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"hub_list_datasets","sort":{"size":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type":"hub_list_datasets","sort":{"size":{"a":1}}})", "invalid type: map, expected unit"},
      {R"({"type":"hub_list_datasets","sort":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"type":"hub_list_datasets","sort":true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"type":"hub_list_datasets","sort":["size"]})", "invalid type: sequence, expected string or map"},
  };
  for (const Case& c : cases) {
    auto read = Command::deserialize(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().kind(), CommandReadErrorKind::malformed) << c.text;
    EXPECT_EQ(read.error().message(), c.message) << c.text;
  }
}

TEST(HubCommandBodies, OnlyTheCloneCountsAsAWrite) {
  for (const char* text : {R"(["hub_info"])", R"(["hub_list_datasets"])", R"(["hub_get_dataset","d"])",
                           R"(["hub_list_refs","d"])", R"(["hub_list_yanked"])", R"(["configure_get_key","k"])"}) {
    auto read = Command::deserialize(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_FALSE(read->is_write()) << text;
  }
  auto clone = Command::deserialize(R"(["hub_clone","d",null,"p"])");
  ASSERT_TRUE(clone.has_value());
  EXPECT_TRUE(clone->is_write());
}

}  // namespace hub_commands_test
}  // namespace morvex::executor::command
