#include "core/url.h"

#include <gtest/gtest.h>

#include <string>

namespace morvex::core {
namespace url_test {

struct Parsed {
  std::string input;
  std::string href;  // empty: refused with `error`
  std::string error;
};

struct Joined {
  std::string base;
  std::string reference;
  std::string href;
};

}  // namespace url_test

TEST(UrlTest, ParsesAndSerialisesTheHubForms) {
  const url_test::Parsed cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", ""},
      {"HTTPS://Hub.Example.COM/Api/", "https://hub.example.com/Api/", ""},
      {"  http://h/\tp\na th ", "http://h/pa%20th", ""},
      {"http://h:80/", "http://h/", ""},
      {"https://h:443", "https://h/", ""},
      {"https://h:8443", "https://h:8443/", ""},
      {"http://h:/x", "http://h/x", ""},
      {"http://user:secret@h:9/", "http://user:secret@h:9/", ""},
      {"http://us er:p@ss@h/", "http://us%20er:p%40ss@h/", ""},
      {"http://:pw@h/", "http://:pw@h/", ""},
      {"http://h/a/./b/../c/%2e%2E/d", "http://h/a/d", ""},
      {"http://h/a/b/..", "http://h/a/", ""},
      {"http://h/a/.", "http://h/a/", ""},
      {"http://h/../../x", "http://h/x", ""},
      {"http:\\\\h\\a\\b", "http://h/a/b", ""},
      {"http:h/a", "http://h/a", ""},
      {"http://h/a b?q=1 2&x='y'#f g", "http://h/a%20b?q=1%202&x=%27y%27#f%20g", ""},
      {"http://h/{}?`", "http://h/%7B%7D?`", ""},
      {"http://h/\xc3\xa9", "http://h/%C3%A9", ""},
      {"http://[::1]:8080/v1", "http://[::1]:8080/v1", ""},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", ""},
      {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/", ""},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/", ""},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", ""},
      {"http://0x7f.1/", "http://127.0.0.1/", ""},
      {"http://2130706433/", "http://127.0.0.1/", ""},
      {"http://0177.0.0.01./", "http://127.0.0.1/", ""},
      {"http://h%41st/", "http://hast/", ""},
      {"ftp://h/f", "ftp://h/f", ""},
      {"git+ssh://User@Host/repo", "git+ssh://User@Host/repo", ""},
      {"mailto:Someone@x", "mailto:Someone@x", ""},
      {"foo:/a/../b", "foo:/b", ""},
      {"http://", "", "empty host"},
      {"http://user@/x", "", "empty host"},
      {"http://h:65536/", "", "invalid port number"},
      {"http://h:8o/", "", "invalid port number"},
      {"http://256.0.0.1/", "", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "", "invalid IPv4 address"},
      {"http://0x1.09/", "", "invalid IPv4 address"},
      {"http://[::1/", "", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", "invalid IPv6 address"},
      {"http://[1::2::3]/", "", "invalid IPv6 address"},
      {"http://[::1.2.3.256]/", "", "invalid IPv6 address"},
      {"http://h<st/", "", "invalid domain character"},
      {"http://h%25st/", "", "invalid domain character"},
      {"http://h\xc3\xa9/", "", "invalid international domain name"},
      {"file:///etc/passwd", "", "file URLs are not supported"},
      {"/v1/info", "", "relative URL without a base"},
      {"", "", "relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    if (c.href.empty()) {
      ASSERT_FALSE(url.has_value()) << c.input << " gave " << url->to_string();
      EXPECT_EQ(url.error().to_string(), c.error) << c.input;
    } else {
      ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error().to_string();
      EXPECT_EQ(url->to_string(), c.href) << c.input;
      // The serialisation reads back as itself.
      auto again = Url::parse(url->to_string());
      ASSERT_TRUE(again.has_value()) << c.href;
      EXPECT_EQ(again->to_string(), c.href);
    }
  }
}

TEST(UrlTest, ExposesItsParts) {
  auto url = Url::parse("HTTP://alice:s%3Acret@[::1]:8080/a/b?x=1#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->username(), "alice");
  EXPECT_EQ(url->password(), "s%3Acret");
  EXPECT_EQ(url->host(), "[::1]");
  EXPECT_EQ(url->port(), 8080);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "top");

  auto plain = Url::parse("https://h/");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->port_or_known_default(), 443);
  EXPECT_EQ(plain->query(), std::nullopt);
  auto empty_query = Url::parse("https://h/?");
  ASSERT_TRUE(empty_query.has_value());
  EXPECT_EQ(empty_query->query(), "");
  EXPECT_EQ(empty_query->to_string(), "https://h/?");
}

TEST(UrlTest, JoinsReferencesOntoABase) {
  const url_test::Joined cases[] = {
      // An absolute endpoint path replaces the base's path, query and fragment.
      {"http://h:8080/api/", "/v1/info", "http://h:8080/v1/info"},
      {"http://u:p@h/api/?k=v#f", "/v1/objects/abc", "http://u:p@h/v1/objects/abc"},
      {"http://h/api/", "v1/info", "http://h/api/v1/info"},
      {"http://h/api", "v1/info", "http://h/v1/info"},
      {"http://h/a/b/c", "../d", "http://h/a/d"},
      {"http://h/a/b/c", "./", "http://h/a/b/"},
      {"http://h/a/b/c", "..", "http://h/a/"},
      {"http://h/a/b/c", "../../../../x", "http://h/x"},
      {"http://h/a?q", "", "http://h/a?q"},
      {"http://h/a?q", "?r", "http://h/a?r"},
      {"http://h/a?q#f", "#g", "http://h/a?q#g"},
      {"http://h/a", "//other:81/b", "http://other:81/b"},
      {"http://h/a", "\\x", "http://h/x"},
      {"http://h/a", "https://k/", "https://k/"},
      {"http://h/a/b", "http:c", "http://h/a/c"},
      {"http://h/", "/v1/datasets?limit=5", "http://h/v1/datasets?limit=5"},
      {"foo://h/a/b", "c", "foo://h/a/c"},
  };
  for (const auto& c : cases) {
    auto base = Url::parse(c.base);
    ASSERT_TRUE(base.has_value()) << c.base;
    auto joined = base->join(c.reference);
    ASSERT_TRUE(joined.has_value()) << c.base << " + " << c.reference << ": " << joined.error().to_string();
    EXPECT_EQ(joined->to_string(), c.href) << c.base << " + " << c.reference;
  }
  auto opaque = Url::parse("mailto:x@y");
  ASSERT_TRUE(opaque.has_value());
  auto refused = opaque->join("/v1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "relative URL with a cannot-be-a-base base");
  auto bad_host = Url::parse("http://h/")->join("//[x]/");
  ASSERT_FALSE(bad_host.has_value());
  EXPECT_EQ(bad_host.error().to_string(), "invalid IPv6 address");
}

TEST(UrlTest, UserInfoIsStrippedForDisplay) {
  auto url = Url::parse("http://user:secret@127.0.0.1:9000/hub/");
  ASSERT_TRUE(url.has_value());
  const Url shown = url->without_user_info();
  EXPECT_EQ(shown.to_string(), "http://127.0.0.1:9000/hub/");
  EXPECT_EQ(shown.username(), "");
  EXPECT_EQ(shown.password(), "");
  EXPECT_EQ(url->password(), "secret");
  auto only_password = Url::parse("http://:secret@h/")->without_user_info();
  EXPECT_EQ(only_password.to_string(), "http://h/");
}

}  // namespace morvex::core

namespace morvex::core {
namespace url_test {

// Random texts over the bytes that steer the parser.
std::string random_url_text(uint64_t& state) {
  static constexpr std::string_view kAlphabet = "hH:/\\?#@[].%2eE0x19fF-+ \t\xc3\xa9\x01" "ab";
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  static constexpr std::string_view kStarts[] = {"http://", "https://", "foo:", "http:", "", "//", "/"};
  std::string text(kStarts[next() % std::size(kStarts)]);
  const size_t length = next() % 24;
  for (size_t i = 0; i < length; ++i) text += kAlphabet[next() % kAlphabet.size()];
  return text;
}

}  // namespace url_test

TEST(UrlTest, ArbitraryTextParsesOrFailsAndSerialisationIsStable) {
  auto base = Url::parse("http://u:p@h:81/a/b/?q#f");
  ASSERT_TRUE(base.has_value());
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = url_test::random_url_text(state);
    for (auto url : {Url::parse(text), base->join(text)}) {
      if (!url.has_value()) continue;
      const std::string href = url->to_string();
      auto again = Url::parse(href);
      ASSERT_TRUE(again.has_value()) << text << " -> " << href << ": " << again.error().to_string();
      EXPECT_EQ(again->to_string(), href) << text;
    }
  }
}

}  // namespace morvex::core
