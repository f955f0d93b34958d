/*
 * Reads the hub's description of itself from JSON, writes it to a value tree and reads that back,
 * expecting an equal record. Unknown keys are dropped, while a missing key or a hash algorithm
 * other than `blake3` refuses the whole answer. The refusals are made by editing one good text and
 * go through the shared table helper.
 */
#include "hub/protocol/info_response.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hub/protocol/hub_read_cases.h"

namespace morvex::hub::protocol {
namespace info_response_test {

// `region` is the unknown key here, and the object size limit is the largest u64.
const std::string kInfo = R"({"protocol_version": "1", "server_implementation": "hub", "server_version": "0.9",
  "hash_algorithm": "blake3", "max_object_size_bytes": 18446744073709551615, "max_manifest_size_bytes": 1,
  "max_dataset_size_bytes": 2, "supported_object_content_types": [], "telemetry_endpoint_enabled": false,
  "region": "eu"})";

}  // namespace info_response_test

TEST(InfoResponseTest, ReadsDropsUnknownKeysAndWritesBackEqual) {
  auto info = InfoResponse::read(info_response_test::kInfo);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->max_object_size_bytes, UINT64_MAX);
  const nlohmann::json value = info->to_value_tree();
  EXPECT_FALSE(value.contains("region"));
  EXPECT_EQ(value["hash_algorithm"], "blake3");
  // An empty list is written as `[]`, not left out; the key is required when the tree is read
  // back.
  EXPECT_EQ(value["supported_object_content_types"], nlohmann::json::array());
  auto again = InfoResponse::deserialize(value);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(*again, *info);
}

TEST(InfoResponseTest, RefusesMissingKeysAndOtherAlgorithms) {
  using hub_read_cases::with;
  const std::string& info = info_response_test::kInfo;
  // The first edit takes the leading comma out along with the key, so the text stays valid JSON
  // and the missing field is the fault that gets reported.
  hub_read_cases::expect_refusals(
      {
          {with(info, ", \"telemetry_endpoint_enabled\": false", ""), "missing field `telemetry_endpoint_enabled`"},
          {with(info, "\"blake3\"", "\"sha256\""), "unknown variant `sha256`, expected `blake3`"},
          {with(info, "\"blake3\"", "\"BLAKE3\""), "unknown variant `BLAKE3`, expected `blake3`"},
          {with(info, "\"max_manifest_size_bytes\": 1", "\"max_manifest_size_bytes\": -1"),
           "invalid value: integer `-1`, expected u64"},
          {R"(["1", "hub"])", "invalid length 2, expected struct InfoResponse with 9 elements"},
      },
      [](const std::string& body) { return InfoResponse::read(body); });
}

}  // namespace morvex::hub::protocol
