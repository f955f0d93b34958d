#include "hub/client/endpoint_url.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "hub/client/dataset_query.h"

namespace morvex::hub::client {
namespace endpoint_url_test {

core::Url parsed(std::string_view text) {
  auto url = core::Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.has_value() ? *url : core::Url();
}

std::string listing(const core::Url& base, const DatasetFilter& filter, const PageRequest& page) {
  auto url = endpoint_url(base, "/v1/datasets");
  EXPECT_TRUE(url.has_value());
  return with_query_pairs(*url, build_dataset_list_query(filter, page, false)).to_string();
}

}  // namespace endpoint_url_test

TEST(EndpointUrlTest, BaseUrlMustBeHttpOrHttps) {
  const auto ftp = check_base_url(endpoint_url_test::parsed("ftp://hub.example/"));
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error().kind(), ClientError::Kind::invalid_url);
  EXPECT_EQ(ftp.error().to_string(), "invalid URL: base URL scheme must be http or https; got `ftp`");
  EXPECT_TRUE(check_base_url(endpoint_url_test::parsed("HTTPS://hub.example/")).has_value());
  EXPECT_TRUE(check_base_url(endpoint_url_test::parsed("http://127.0.0.1:1/")).has_value());
  EXPECT_FALSE(check_base_url(endpoint_url_test::parsed("wss://hub.example/")).has_value());
}

TEST(EndpointUrlTest, EndpointPathsGoToTheRootOfTheBaseHost) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080/v1/info"},
      {"http://127.0.0.1:8080/api/?token=x#frag", "http://127.0.0.1:8080/v1/info"},
      {"https://hub.example", "https://hub.example/v1/info"},
      {"http://user:secret@[::1]:9000/a/b", "http://user:secret@[::1]:9000/v1/info"},
  };
  for (const auto& [base, expected] : cases) {
    auto url = endpoint_url(endpoint_url_test::parsed(base), "/v1/info");
    ASSERT_TRUE(url.has_value()) << base;
    EXPECT_EQ(url->to_string(), expected);
  }
  // A failed join names the path and the base, never the base's password.
  auto failed = endpoint_url(endpoint_url_test::parsed("http://user:secret@h/"), "//[nope]/v1");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(),
            "invalid URL: URL join failed for `//[nope]/v1` against `http://h/`: invalid IPv6 address");
}

TEST(EndpointUrlTest, HubUrlTextHasNoCredentialsNorTrailingSlash) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:secret@127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://hub.example", "https://hub.example"},
      {"https://hub.example/api//", "https://hub.example/api"},
      {"http://h/api/?q=1", "http://h/api/?q=1"},
  };
  for (const auto& [base, text] : cases) EXPECT_EQ(hub_url_text(endpoint_url_test::parsed(base)), text);
}

TEST(EndpointUrlTest, ListingQueryHasAFixedOrderAndFormEncoding) {
  const core::Url base = endpoint_url_test::parsed("http://h:1/api/?k=v");
  EXPECT_EQ(endpoint_url_test::listing(base, {}, {}), "http://h:1/v1/datasets");

  DatasetFilter filter;
  filter.tasks = {"question answering"};
  filter.tags = {"a&b"};
  filter.primitives = {"kv", "vectors"};
  filter.license = "cc-by-4.0";
  filter.size_min_bytes = 1024;
  filter.sort = DatasetSort::recent;
  EXPECT_EQ(endpoint_url_test::listing(base, filter, {20, 40}),
            "http://h:1/v1/datasets?task=question+answering&tag=a%26b&primitive=kv&primitive=vectors"
            "&license=cc-by-4.0&size_min_bytes=1024&sort=recent&limit=20&offset=40");

  DatasetFilter every;
  every.sort = DatasetSort::size;
  every.size_max_bytes = std::numeric_limits<uint64_t>::max();
  every.size_min_bytes = 0;
  every.license = "";
  every.primitives = {"graph", "graph"};
  every.tags = {"x=y+z/w?#"};
  every.tasks = {"\xc3\xa9t\xc3\xa9"};
  every.q = "*-._ ~!";
  EXPECT_EQ(endpoint_url_test::listing(base, every, {0, std::nullopt}),
            "http://h:1/v1/datasets?q=*-._+%7E%21&task=%C3%A9t%C3%A9&tag=x%3Dy%2Bz%2Fw%3F%23&primitive=graph"
            "&primitive=graph&license=&size_min_bytes=0&size_max_bytes=18446744073709551615&sort=size&limit=0");

  const auto facets = build_dataset_list_query({}, {std::nullopt, 3}, true);
  ASSERT_EQ(facets.size(), 2u);
  EXPECT_EQ(facets[0], core::QueryPair("offset", "3"));
  EXPECT_EQ(facets[1], core::QueryPair("include_facets", "true"));
  EXPECT_EQ(name(DatasetSort::downloads), "downloads");
  EXPECT_EQ(name(DatasetSort::name), "name");
}

TEST(EndpointUrlTest, YankedListSendsSinceOnlyWhenGiven) {
  const core::Url base = endpoint_url_test::parsed("http://h/");
  auto all = yanked_url(base, std::nullopt);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->to_string(), "http://h/v1/yanked");

  const std::pair<core::DateTime, std::string> cases[] = {
      {core::DateTime{2024, 1, 1, 0, 0, 0, 0, 0}, "since=2024-01-01T00%3A00%3A00Z"},
      {core::DateTime{2024, 3, 5, 6, 7, 8, 250'000'000, 5 * 3600 + 30 * 60},
       "since=2024-03-05T06%3A07%3A08.25%2B05%3A30"},
      {core::DateTime{999, 12, 31, 23, 59, 59, 1, -30 * 60}, "since=0999-12-31T23%3A59%3A59.000000001-00%3A30"},
  };
  for (const auto& [since, query] : cases) {
    auto url = yanked_url(base, since);
    ASSERT_TRUE(url.has_value()) << query;
    EXPECT_EQ(url->to_string(), "http://h/v1/yanked?" + query);
  }
  auto unwritable = yanked_url(base, core::DateTime{10000, 1, 1, 0, 0, 0, 0, 0});
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().kind(), ClientError::Kind::invalid_url);
  EXPECT_TRUE(unwritable.error().to_string().starts_with("invalid URL: formatting `since` timestamp failed: "))
      << unwritable.error().to_string();
}

}  // namespace morvex::hub::client
