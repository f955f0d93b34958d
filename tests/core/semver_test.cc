/*
 * Tests the parsing of semantic versions and version requirements, and the matching of one against
 * the other. Accepted requirements are checked by their answer for a given version, refused texts
 * by the exact wording of the error. The last test covers the order of pre-releases, on which
 * comparisons between versions of the same release depend.
 */
#include "core/semver.h"

#include <gtest/gtest.h>

#include <string>

namespace morvex::core {
namespace semver_test {

// Kept in a named namespace because a struct of the same name defined differently in another
// linked test would break the one-definition rule.
struct RequirementCase {
  std::string requirement;
  std::string version;
  bool matches;
};

struct Refusal {
  std::string text;
  std::string error;
};

}  // namespace semver_test

TEST(SemverTest, EngineRequirementsAgainstTheEngineVersion) {
  // A bare version acts like a caret: 1 accepts 1.2.5, while 1.2.6 does not. Parts left out widen
  // the comparator, so =1.2 accepts 1.2.99, <=1.2 still accepts 1.2.9, and >1.2 starts only at
  // 1.3.0. Comparators joined by commas must hold together.
  const semver_test::RequirementCase cases[] = {
      {">=1.0", "1.2.5", true},      {"^1.2", "1.2.5", true},        {"1", "1.2.5", true},
      {"~1.2.4", "1.2.5", true},     {"=1.2.5", "1.2.5", true},      {"*", "1.2.5", true},
      {">=1.0, <2.0", "1.2.5", true}, {"^1.3", "1.2.5", false},      {"2", "1.2.5", false},
      {"<1.2.5", "1.2.5", false},    {"1.2.6", "1.2.5", false},      {"^2.0", "1.2.5", false},
      // Caret below 1.0 pins the first non-zero part.
      {"^0.2.3", "0.2.9", true},     {"^0.2.3", "0.3.0", false},     {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4", false},    {"^1.2.3", "1.9.0", true},      {"^1.2.3", "2.0.0", false},
      {"~1.2.3", "1.2.9", true},     {"~1.2.3", "1.3.0", false},     {"=1.2", "1.2.99", true},
      {"=1.2", "1.3.0", false},      {"1.*", "1.7.0", true},         {"1.2.x", "1.2.7", true},
      {"1.X", "2.0.0", false},       {">1.2", "1.2.9", false},       {">1.2", "1.3.0", true},
      {"<=1.2", "1.2.9", true},      {"<=1.2", "1.3.0", false},      {" >= 1.0 ,  < 2.0 ", "1.5.0", true},
      // A pre-release matches only a comparator naming its own release.
      {">=1.2.3-alpha", "1.2.3-beta", true}, {">=1.2.3", "1.2.4-beta", false},
      {">=1.2.3-alpha.2", "1.2.3-alpha.10", true}, {"<1.2.3-alpha.1", "1.2.3-alpha", true},
      {"=1.2.3-rc.1", "1.2.3-rc.1+build.5", true}, {">1.2.3-alpha", "1.2.3", true},
  };
  for (const auto& c : cases) {
    auto requirement = VersionRequirement::parse(c.requirement);
    // The streamed error is evaluated only when the assertion fails, so it is not read from a
    // requirement that parsed.
    ASSERT_TRUE(requirement.has_value()) << c.requirement << ": " << requirement.error().to_string();
    auto version = SemanticVersion::parse(c.version);
    ASSERT_TRUE(version.has_value()) << c.version;
    EXPECT_EQ(requirement->matches(*version), c.matches) << c.requirement << " against " << c.version;
  }
}

TEST(SemverTest, RequirementRefusalsHaveFixedTexts) {
  // One comparator and 32 more make 33, which is refused, while the 32 built in the next string
  // are accepted; together they fix the limit from both sides.
  std::string many = "1";
  for (int i = 0; i < 32; ++i) many += ", 1";
  std::string enough = "1";
  for (int i = 0; i < 31; ++i) enough += ", 1";
  ASSERT_TRUE(VersionRequirement::parse(enough).has_value());
  // The errors name the part being read when parsing stopped, so "1." complains of the minor
  // number. 18446744073709551616 is 2^64, one more than fits. Wildcard errors repeat the sign that
  // was used, * or x. A tab or single quote is shown escaped, and a two-byte character is shown
  // whole instead of as its first byte.
  const semver_test::Refusal cases[] = {
      {"latest", "unexpected character 'l' while parsing major version number"},
      {"", "unexpected end of input while parsing major version number"},
      {">=", "unexpected end of input while parsing major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2", "invalid leading zero in major version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"18446744073709551616", "value of major version number exceeds u64::MAX"},
      {"1.2 3", "expected comma after minor version number, found '3'"},
      {">=1.0 <2.0", "expected comma after minor version number, found '<'"},
      {"1.2.3-rc !", "expected comma after pre-release identifier, found '!'"},
      {"*, 1.0", "wildcard req (*) must be the only comparator in the version req"},
      {"1.0, x", "wildcard req (x) must be the only comparator in the version req"},
      {"* 1", "unexpected character after wildcard in version req"},
      {"1.*.3", "unexpected character after wildcard in version req"},
      {"1.2\t", "expected comma after minor version number, found '\\t'"},
      {"1.2'", "expected comma after minor version number, found '\\''"},
      {"\xc3\xa9", "unexpected character '\xc3\xa9' while parsing major version number"},
      {many, "excessive number of version comparators"},
  };
  for (const auto& c : cases) {
    auto parsed = VersionRequirement::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().to_string(), c.error) << c.text;
  }
}

TEST(SemverTest, VersionsParseWholeOrFailWithFixedTexts) {
  // Build metadata is kept as text, so 007 keeps its zeros and to_string gives back the input,
  // although a number like 01 is refused in a pre-release.
  auto version = SemanticVersion::parse("1.2.5-rc.1+build.007");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->minor, 2u);
  EXPECT_EQ(version->patch, 5u);
  EXPECT_EQ(version->pre.text(), "rc.1");
  EXPECT_EQ(version->build, "build.007");
  EXPECT_EQ(version->to_string(), "1.2.5-rc.1+build.007");

  // A version is stricter than a requirement: it needs three numbers, and a space after it is
  // refused rather than skipped.
  const semver_test::Refusal cases[] = {
      {"", "empty string, expected a semver version"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1-2.3", "unexpected character '-' after major version number"},
      {"1.2.3-rc ", "unexpected character ' ' after pre-release identifier"},
      {"1.2.3+b!", "unexpected character '!' after build metadata"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
  };
  for (const auto& c : cases) {
    auto parsed = SemanticVersion::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().to_string(), c.error) << c.text;
  }
}

TEST(SemverTest, PrereleasesOrderBySegments) {
  // A shorter list comes before its own extension, a number before a word, and numbers compare by
  // value, so beta.2 is below beta.11 although the text sorts the other way. The empty pre-release
  // is a finished release and ranks highest.
  const char* ascending[] = {"alpha", "alpha.1", "alpha.beta", "beta", "beta.2", "beta.11", "rc.1", ""};
  // Compares neighbours; the bound i + 1 keeps the second index inside the array.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(Prerelease(ascending[i]), Prerelease(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  }
}

}  // namespace morvex::core
