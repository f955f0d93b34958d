/*
 * Checks how the text of a branch name becomes a pair of ids, and which texts are refused because
 * the id they spell is reserved. The table test sends a name through BranchName::create and then
 * branch_identity_for_name, the order in which a valid name gets its identity. The malformed-text
 * test skips the name check and calls parse_uuid_text and branch_identity_for_text on raw text.
 * The tests share no state, so their order doesn't matter.
 */
#include "engine/branch/branch_identity.h"

#include <gtest/gtest.h>

#include "engine/branch/branch_name.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::branch {
namespace {

// The parse result is unwrapped without a check, so pass only literals that parse.
core::BranchId id(std::string_view text) { return core::BranchId::parse_str(text).value(); }

// Expected values computed independently with Python:
// uuid.uuid5(uuid.NAMESPACE_DNS, name).
TEST(BranchIdentityTest, MatchesIndependentlyComputedIdentities) {
  struct Case {
    std::string name;
    std::string_view branch_id;
    // Equals branch_id in all rows but "default", whose branch id is all zeros while its rows are
    // stored under the all-01 id.
    std::string_view storage_id;
  };
  const Case cases[] = {
      {"default", "00000000-0000-0000-0000-000000000000", "01010101-0101-0101-0101-010101010101"},
      {"feature-x", "79c770fb-6199-57c2-bcac-92ce0aa4ab72", "79c770fb-6199-57c2-bcac-92ce0aa4ab72"},
      {"main", "1f64c067-acf2-5034-a5d0-92d5764138ec", "1f64c067-acf2-5034-a5d0-92d5764138ec"},
      {"feature/x.y", "365d2780-5979-5d7e-b868-772c39a17fa4", "365d2780-5979-5d7e-b868-772c39a17fa4"},
      {" lead", "b061db8e-b781-581c-b768-7475945c3588", "b061db8e-b781-581c-b768-7475945c3588"},
      // An upper-case URN prefix is not UUID text: it takes the version-5 row.
      {"URN:UUID:01010101-0101-0101-0101-010101010101", "64a58c1b-00d6-555c-94d1-6ea77a4bb977",
       "64a58c1b-00d6-555c-94d1-6ea77a4bb977"},
      // UUID text names itself, in every accepted spelling.
      {"12345678-9abc-def0-1234-56789abcdef0", "12345678-9abc-def0-1234-56789abcdef0",
       "12345678-9abc-def0-1234-56789abcdef0"},
      {"12345678-9ABC-DEF0-1234-56789ABCDEF0", "12345678-9abc-def0-1234-56789abcdef0",
       "12345678-9abc-def0-1234-56789abcdef0"},
      {"123456789abcdef0123456789abcdef0", "12345678-9abc-def0-1234-56789abcdef0",
       "12345678-9abc-def0-1234-56789abcdef0"},
      {"{12345678-9abc-def0-1234-56789abcdef0}", "12345678-9abc-def0-1234-56789abcdef0",
       "12345678-9abc-def0-1234-56789abcdef0"},
      {"urn:uuid:12345678-9abc-def0-1234-56789abcdef0", "12345678-9abc-def0-1234-56789abcdef0",
       "12345678-9abc-def0-1234-56789abcdef0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK_AND_ASSIGN(auto name, BranchName::create(c.name));
    BranchIdentity identity = branch_identity_for_name(name);
    // The expected text is lower-case and hyphenated whatever the input spelling:
    // "123456789abcdef0123456789abcdef0" has to come back as
    // "12345678-9abc-def0-1234-56789abcdef0".
    EXPECT_EQ(to_string(identity.branch_id), c.branch_id);
    EXPECT_EQ(to_string(identity.storage_branch_id), c.storage_id);
  }
}

TEST(BranchIdentityTest, ReservedIdentitiesAreRefusedAsNames) {
  // Three reserved values in four spellings: hyphenated, bare hex, braced and URN. The refusal has
  // to follow the parsed value, not the text.
  for (std::string_view text : {"00000000-0000-0000-0000-000000000000", "01010101010101010101010101010101",
                                "{f0f0f0f0-f0f0-f0f0-f0f0-f0f0f0f0f0f0}",
                                "urn:uuid:01010101-0101-0101-0101-010101010101"}) {
    SCOPED_TRACE(text);
    auto refused = BranchName::create(std::string(text));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "invalid_argument.engine.branch_name");
    EXPECT_EQ(refused.error().message(), "branch name aliases a reserved branch identity");
  }
  // The f0 value refused above is the id that control rows are stored under. UUID text names
  // itself in both ids, so a branch of that name would share storage with them.
  EXPECT_EQ(control_storage_branch_id(), id("f0f0f0f0-f0f0-f0f0-f0f0-f0f0f0f0f0f0"));
}

TEST(BranchIdentityTest, MalformedUuidTextIsAName) {
  // A wrong group length or a non-hex digit is not UUID text.
  for (std::string_view text : {"1234567-89abc-def0-1234-56789abcdef0", "g2345678-9abc-def0-1234-56789abcdef0"}) {
    // The first text has 7 digits in its first group and the second starts with "g". Neither
    // parses, so the text as a whole is hashed like any ordinary name.
    EXPECT_FALSE(parse_uuid_text(text).has_value()) << text;
    EXPECT_EQ(branch_identity_for_text(text).branch_id, uuid_v5_dns(text));
  }
}

}  // namespace
}  // namespace morvex::engine::branch
