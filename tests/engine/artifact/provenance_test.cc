/*
 * Pins the remote origin record both as JSON bytes and as a value kept by a database handle. The
 * codec tests fix the one text the encoder writes, then feed the decoder other spellings that must
 * give equal values and malformed ones that must give exact error messages. The last test sends
 * the value through a cache handle and a local directory, with replacement, close and reopen.
 * sample() supplies the value for the round-trip, reader and database tests, and decode_text()
 * lets them give input as plain text.
 */
#include "engine/artifact/provenance.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/api/database.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::engine::artifact {
namespace {

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The span only views the characters, so the text must outlive the call; the callers here pass
// named strings.
diagnostics::EngineResult<RemoteOrigin> decode_text(std::string_view text) {
  return decode_remote_origin(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

RemoteOrigin sample() {
  RemoteOrigin origin;
  origin.remote_url = "https://hub.example/";
  origin.dataset = "team/\"quoted\"";
  origin.branch = "main";
  origin.manifest_hash = "abc123";
  origin.fetched_at_micros = 1'700'000'000'000'000;
  // Absent, zero and the largest 64-bit value are three separate cases for local_version. The
  // encoder leaves the field out for main but writes 0 for dev, so absent and zero stay distinct.
  origin.base_frontier = {{"main", "c1", std::nullopt}, {"dev", "c2", 0}, {"exp", "c3", UINT64_MAX}};
  return origin;
}

TEST(RemoteOriginTest, EncodesExactTextAndReadsItBack) {
  RemoteOrigin origin = sample();
  // Compared as one whole string, so field order and the lack of whitespace count as part of the
  // format. The last number would not survive a trip through a double.
  const std::string expected =
      R"({"record_version":1,"remote_url":"https://hub.example/","dataset":"team/\"quoted\"","branch":"main",)"
      R"("manifest_hash":"abc123","fetched_at_micros":1700000000000000,"base_frontier":[{"branch":"main",)"
      R"("base":"c1"},{"branch":"dev","base":"c2","local_version":0},{"branch":"exp","base":"c3",)"
      R"("local_version":18446744073709551615}]})";
  auto bytes = encode_remote_origin(origin);
  EXPECT_EQ(text_of(bytes), expected);
  ASSERT_OK_AND_ASSIGN(RemoteOrigin back, decode_remote_origin(bytes));
  EXPECT_EQ(back, origin);

  // An empty frontier is still written as [], because the reader refuses a record without
  // base_frontier.
  origin.base_frontier.clear();
  bytes = encode_remote_origin(origin);
  EXPECT_NE(text_of(bytes).find(R"("base_frontier":[]})"), std::string::npos);
  ASSERT_OK_AND_ASSIGN(back, decode_remote_origin(bytes));
  EXPECT_TRUE(back.base_frontier.empty());
}

TEST(RemoteOriginTest, ReaderAcceptsOtherOrdersUnknownKeysAndArrayForms) {
  RemoteOrigin expected = sample();
  expected.base_frontier = {{"main", "c1", std::nullopt}, {"dev", "c2", 7}, {"x", "y", std::nullopt}};
  // Three accepted entry forms: an object with an unknown key and a null local_version, a
  // three-element array, and a two-element array whose missing last element reads as no local
  // version.
  const std::string frontier =
      R"([{"extra":{"a":[1]},"base":"c1","branch":"main","local_version":null},["dev","c2",7],["x","y"]])";
  const std::string reordered =
      R"( {"base_frontier":)" + frontier +
      R"(,"unknown":[1,2],"fetched_at_micros":1700000000000000,"manifest_hash":"abc123","branch":"main",)"
      R"("dataset":"team/\"quoted\"","remote_url":"https://hub.example/","record_version":1} )" "\n";
  ASSERT_OK_AND_ASSIGN(RemoteOrigin back, decode_text(reordered));
  EXPECT_EQ(back, expected);
  // In array form position replaces the key, in the same order as the encoder writes its fields.
  const std::string array_form =
      R"([1,"https://hub.example/","team/\"quoted\"","main","abc123",1700000000000000,)" + frontier + "]";
  ASSERT_OK_AND_ASSIGN(back, decode_text(array_form));
  EXPECT_EQ(back, expected);
}

// Where a message names a column, it is the 1-based position of the text's last character, even if
// the bad value sits earlier. The text with fetched_at_micros -5 is 126 characters long, so column
// 126 is its closing brace, not the minus sign. Editing a text shifts its expected column.
TEST(RemoteOriginTest, RefusesMalformedRecordsAndOtherVersions) {
  const std::string head = R"({"record_version":1,"remote_url":"u","dataset":"d","branch":"b","manifest_hash":"h",)";
  const std::string whole = head + R"("fetched_at_micros":5,"base_frontier":[]})";
  struct Case {
    std::string text;
    std::string message;
  };
  // Version 2 decodes as a u32 and is then refused with its own message, without this prefix;
  // 4294967296 is one past the u32 range and fails as a decode error.
  const std::string decode = "remote origin record failed to decode: ";
  const Case cases[] = {
      {R"({"record_version":2,"remote_url":"u","dataset":"d","branch":"b","manifest_hash":"h",)"
       R"("fetched_at_micros":5,"base_frontier":[]})",
       "remote origin record version is not supported"},
      {head + R"("fetched_at_micros":5})", decode + "missing field `base_frontier` at line 1 column 106"},
      {R"({"record_version":4294967296})", decode + "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {whole + "x", decode + "trailing characters at line 1 column 126"},
      {R"({"record_version":1,"record_version":1})", decode + "duplicate field `record_version` at line 1 column 39"},
      {"[1]", decode + "invalid length 1, expected struct RemoteOrigin with 7 elements at line 1 column 3"},
      {"7", decode + "invalid type: integer `7`, expected struct RemoteOrigin at line 1 column 1"},
      {head + R"("fetched_at_micros":5,"base_frontier":[{"branch":"b"}]})",
       decode + "missing field `base` at line 1 column 139"},
      {head + R"("fetched_at_micros":5,"base_frontier":[true]})",
       decode + "invalid type: boolean `true`, expected struct RemoteOriginFrontierEntry at line 1 column 129"},
      {head + R"("fetched_at_micros":-5,"base_frontier":[]})",
       decode + "invalid value: integer `-5`, expected u64 at line 1 column 126"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::expect_error(decode_text(c.text), "data_loss.engine.control_plane", c.message);
  }
}

TEST(RemoteOriginTest, DatabaseStoresReplacesAndReadsTheRecord) {
  morvex::testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "db").string();
  RemoteOrigin origin = sample();
  {
    ASSERT_OK_AND_ASSIGN(auto cache, api::Database::open_cache({}));
    // A database never given a record answers with success and no value, not with an error.
    ASSERT_OK_AND_ASSIGN(auto none, cache->remote_origin());
    EXPECT_FALSE(none.has_value());
    ASSERT_OK(cache->set_remote_origin(origin));
    ASSERT_OK_AND_ASSIGN(auto stored, cache->remote_origin());
    EXPECT_EQ(stored, origin);
  }
  {
    ASSERT_OK_AND_ASSIGN(auto db, api::Database::open_local(path, {}));
    ASSERT_OK_AND_ASSIGN(auto none, db->remote_origin());
    EXPECT_FALSE(none.has_value());
    ASSERT_OK(db->set_remote_origin(origin));
    // Two fields change between the writes, so the reopened handle shows that the second record
    // replaced the first: two frontier entries remain, not three.
    origin.branch = "second";
    origin.base_frontier.pop_back();
    ASSERT_OK(db->set_remote_origin(origin));
    ASSERT_OK(db->close());
    test::expect_error(db->remote_origin(), "failed_precondition.engine.runtime_closed",
                       "database handle is closed and cannot accept operations");
    test::expect_error(db->set_remote_origin(origin), "failed_precondition.engine.runtime_closed",
                       "database handle is closed and cannot accept operations");
  }
  // The first handle is closed and destroyed by now, so the record has to come from the directory.
  ASSERT_OK_AND_ASSIGN(auto reopened, api::Database::open_local(path, {}));
  ASSERT_OK_AND_ASSIGN(auto stored, reopened->remote_origin());
  EXPECT_EQ(stored, origin);
}

}  // namespace
}  // namespace morvex::engine::artifact
