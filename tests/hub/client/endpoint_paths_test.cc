#include "hub/client/endpoint_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "hub/client/endpoint_url.h"

namespace morvex::hub::client {

TEST(EndpointPathsTest, PathsCarryValidatedTextsUnescaped) {
  auto dataset = protocol::DatasetName::parse("open-data");
  auto branch = protocol::name::BranchName::parse("team/main");
  auto hash = protocol::Hash::parse("blake3:" + std::string(64, 'c'));
  ASSERT_TRUE(dataset.has_value() && branch.has_value() && hash.has_value());
  const std::string digest(64, 'c');
  EXPECT_EQ(dataset_path(*dataset), "/v1/datasets/open-data");
  EXPECT_EQ(ref_list_path(*dataset), "/v1/datasets/open-data/refs");
  EXPECT_EQ(ref_path(*dataset, *branch), "/v1/refs/open-data/team/main");
  EXPECT_EQ(manifest_path(*hash), "/v1/manifests/blake3:" + digest);
  EXPECT_EQ(object_path(*hash), "/v1/objects/blake3:" + digest);

  // Joined onto a base with a path, each stays at the root of the host and
  // keeps its colon and slashes.
  auto base = core::Url::parse("http://127.0.0.1:9/api/");
  ASSERT_TRUE(base.has_value());
  auto object = endpoint_url(*base, object_path(*hash));
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->to_string(), "http://127.0.0.1:9/v1/objects/blake3:" + digest);
  auto ref = endpoint_url(*base, ref_path(*dataset, *branch));
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(ref->path(), "/v1/refs/open-data/team/main");
}

}  // namespace morvex::hub::client
