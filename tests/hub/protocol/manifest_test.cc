// Reading the manifest strictly, and validating what reads.
#include "hub/protocol/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/protocol/manifest_validation.h"

namespace morvex::hub::protocol {
namespace manifest_test {

// Two different digests, so that a hash read into the wrong field can be told apart.
const std::string kHashA = "blake3:" + std::string(64, 'a');
const std::string kHashB = "blake3:" + std::string(64, 'b');

// One well-formed manifest as an object, with `replace` substituted in the
// text (first occurrence) to make each case.
std::string manifest_text(const std::string& from = "", const std::string& to = "") {
  // The sums agree: 10 + 20 = 30 bytes and two objects. HASHA and HASHB are placeholders, filled
  // in below before any edit is made.
  std::string text = R"({"manifest_format_version": 1, "bundle_hash_algorithm": "blake3",
    "created": "2024-05-01T10:00:00Z",
    "engine_compatibility": {"required_engine_version": ">=0.3", "capability_registry_version": 1,
                             "required_capabilities": []},
    "default_branch": "main",
    "branches": [{"name": "main", "head_commit": "c1"}, {"name": "dev", "head_commit": "HASHB"}],
    "total_size_bytes": 30, "object_count": 2,
    "objects": [{"hash": "HASHA", "path": "data/a.bin", "size_bytes": 10, "content_type": "application/octet-stream"},
                {"hash": "HASHB", "path": "data/b.bin", "size_bytes": 20}],
    "schema_hash": "HASHA", "preview_hash": null, "subject": {"hash": "HASHB"}})";
  // The search resumes after the inserted text, so a replacement is never scanned again.
  auto replace_all = [&](const std::string& a, const std::string& b) {
    for (size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size())) text.replace(at, a.size(), b);
  };
  replace_all("HASHA", kHashA);
  replace_all("HASHB", kHashB);
  // Runs after the placeholders are filled, so `from` has to spell out a full hash where it spans
  // one, as the branch cases do with kHashB. An empty `from` leaves the manifest as it is. A
  // `from` that is not found fails the test but still returns the unedited text.
  if (!from.empty()) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The nine required values in array form, then `tail` (more values, or empty).
std::string manifest_array(int values) {
  // Nine required values, four nulls for the optional tail, and a fourteenth that is one too many.
  // `values` must not exceed 14, the length of this list. The nested records are arrays too, and
  // the object entry leaves off its optional content type.
  const std::vector<std::string> all = {
      "1", "\"blake3\"", "\"2024-05-01T10:00:00Z\"", R"([">=0.3", 1, ["vectors"]])", "\"main\"",
      R"([["main", "c1"]])", "10", "1", "[[\"" + kHashA + "\", \"a\", 10]]", "null", "null", "null", "null", "null"};
  std::string text = "[";
  for (int i = 0; i < values; ++i) text += (i ? ", " : "") + all[static_cast<size_t>(i)];
  return text + "]";
}

}  // namespace manifest_test

TEST(ManifestTest, ReadsEveryFieldInObjectForm) {
  namespace t = manifest_test;
  auto manifest = Manifest::read(t::manifest_text());
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
  EXPECT_EQ(manifest->created.offset_seconds, 0);
  EXPECT_EQ(manifest->engine_compatibility.required_engine_version, ">=0.3");
  ASSERT_EQ(manifest->branches.size(), 2u);
  EXPECT_EQ(manifest->branches[1].name.text(), "dev");
  ASSERT_EQ(manifest->objects.size(), 2u);
  EXPECT_EQ(manifest->objects[0].content_type, "application/octet-stream");
  EXPECT_EQ(manifest->objects[1].content_type, std::nullopt);
  EXPECT_EQ(manifest->objects[1].path.text(), "data/b.bin");
  EXPECT_EQ(manifest->schema_hash->text(), t::kHashA);
  // `preview_hash` is null in the text and `base_manifest_hash` is absent; both read as no value.
  EXPECT_EQ(manifest->preview_hash, std::nullopt);
  EXPECT_EQ(manifest->base_manifest_hash, std::nullopt);
  EXPECT_EQ(manifest->subject->hash.text(), t::kHashB);
  // The unedited manifest validates, which the fault table further down depends on: what fails
  // there is due to the edit.
  EXPECT_TRUE(manifest->validate().has_value());

  // Like the primitives of a dataset, the algorithm may also be given as an object with its name
  // as key and null as value.
  auto unit_form = Manifest::read(t::manifest_text("\"blake3\",", "{\"blake3\": null},"));
  ASSERT_TRUE(unit_form.has_value()) << unit_form.error().message();
  EXPECT_EQ(unit_form->bundle_hash_algorithm, HashAlgorithm::blake3);
}

TEST(ManifestTest, ReadsArrayFormWithTheOptionalTailLeftOff) {
  namespace t = manifest_test;
  auto nine = Manifest::read(t::manifest_array(9));
  ASSERT_TRUE(nine.has_value()) << nine.error().message();
  EXPECT_EQ(nine->schema_hash, std::nullopt);
  EXPECT_EQ(nine->subject, std::nullopt);
  EXPECT_EQ(nine->objects[0].content_type, std::nullopt);
  EXPECT_EQ(nine->engine_compatibility.required_capabilities, std::vector<std::string>{"vectors"});
  // Thirteen values fill the optional tail with explicit nulls, which is as good as leaving it
  // off.
  EXPECT_TRUE(Manifest::read(t::manifest_array(13)).has_value());

  // The two limits are worded differently. Eight values lack the last required one, and the
  // message quotes all 13 fields although nine are enough; fourteen are refused as too long a
  // sequence.
  const std::pair<int, std::string> refused[] = {
      {8, "invalid length 8, expected struct Manifest with 13 elements"},
      {14, "invalid length 14, expected 13 elements in sequence"},
  };
  for (const auto& [values, message] : refused) {
    auto read = Manifest::read(t::manifest_array(values));
    ASSERT_FALSE(read.has_value()) << values;
    EXPECT_EQ(read.error().message(), message);
  }
}

TEST(ManifestTest, RefusesWhatAStrictReaderMust) {
  namespace t = manifest_test;
  struct Case {
    std::string text;
    std::string message;
  };
  // Unlike the catalogue records, a manifest refuses unknown keys, at the top level and in its
  // nested records, and the message lists the names it does accept. The table also pins which
  // fault wins. `[2]` is far too short, but its version is reported, because that is checked as
  // soon as it is read. `{} {}` lacks every field, but the trailing text is reported. Two hundred
  // open brackets are stopped at the 128th, before the nesting can go deeper.
  const Case cases[] = {
      {t::manifest_text("\"manifest_format_version\": 1", "\"manifest_format_version\": 2"),
       "unsupported manifest_format_version 2; this build supports 1"},
      // Refused as it is met, before the unknown key that follows it.
      {"{\"manifest_format_version\": 7, \"bogus\": 1}", "unsupported manifest_format_version 7; this build supports 1"},
      {"[2]", "unsupported manifest_format_version 2; this build supports 1"},
      {t::manifest_text("\"created\": \"2024-05-01T10:00:00Z\",", ""), "missing field `created`"},
      {t::manifest_text("\"default_branch\"", "\"extra\": 1, \"default_branch\""),
       "unknown field `extra`, expected one of `manifest_format_version`, `bundle_hash_algorithm`, `created`, "
       "`engine_compatibility`, `default_branch`, `branches`, `total_size_bytes`, `object_count`, `objects`, "
       "`schema_hash`, `preview_hash`, `base_manifest_hash`, `subject`"},
      {t::manifest_text("\"capability_registry_version\"", "\"x\": 1, \"capability_registry_version\""),
       "unknown field `x`, expected one of `required_engine_version`, `capability_registry_version`, "
       "`required_capabilities`"},
      {t::manifest_text("\"head_commit\": \"c1\"", "\"head_commit\": \"c1\", \"x\": 1"),
       "unknown field `x`, expected `name` or `head_commit`"},
      {t::manifest_text("\"size_bytes\": 20", "\"size_bytes\": 20, \"x\": 1"),
       "unknown field `x`, expected one of `hash`, `path`, `size_bytes`, `content_type`"},
      {t::manifest_text("\"subject\": {\"hash\"", "\"subject\": {\"x\": 1, \"hash\""),
       "unknown field `x`, expected `hash`"},
      {t::manifest_text("\"total_size_bytes\": 30,", "\"total_size_bytes\": 30, \"total_size_bytes\": 30,"),
       "duplicate field `total_size_bytes`"},
      {t::manifest_text("\"path\": \"data/b.bin\"", "\"path\": \"data/../../etc/passwd\""),
       "object path must not contain `..` segment (directory traversal)"},
      {t::manifest_text("\"path\": \"data/b.bin\"", "\"path\": \"/data/b.bin\""), "object path must not start with `/`"},
      {t::manifest_text("\"bundle_hash_algorithm\": \"blake3\"", "\"bundle_hash_algorithm\": \"BLAKE3\""),
       "unknown variant `BLAKE3`, expected `blake3`"},
      {t::manifest_text("\"bundle_hash_algorithm\": \"blake3\"", "\"bundle_hash_algorithm\": \"sha256\""),
       "unknown variant `sha256`, expected `blake3`"},
      {t::manifest_text("\"size_bytes\": 20", "\"size_bytes\": -1"), "invalid value: integer `-1`, expected u64"},
      {t::manifest_text("\"size_bytes\": 20", "\"size_bytes\": 1.5"),
       "invalid type: floating point `1.5`, expected u64"},
      {t::manifest_text("\"object_count\": 2", "\"object_count\": -1"), "invalid value: integer `-1`, expected u64"},
      {t::manifest_text("\"created\": \"2024-05-01T10:00:00Z\"", "\"created\": \"2024-05-01T10:00:00\""),
       "premature end of input"},
      {t::manifest_text("\"default_branch\": \"main\"", "\"default_branch\": \"main/\""),
       "branch name must not end with `/`"},
      {t::manifest_text("\"schema_hash\": \"blake3:", "\"schema_hash\": \"sha256:"),
       "unsupported hash algorithm: `sha256` (V1 only supports `blake3`)"},
      {"5", "invalid type: integer `5`, expected struct Manifest"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1 column 128"},
  };
  for (const Case& c : cases) {
    auto read = Manifest::read(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message(), c.message) << c.text;
  }
  // The sizes now add up to far more than the stated total of 30, and past u64, yet the text
  // reads. Sums across fields are left to validate.
  auto big = Manifest::read(manifest_test::manifest_text("\"size_bytes\": 20", "\"size_bytes\": 18446744073709551615"));
  ASSERT_TRUE(big.has_value()) << big.error().message();
  EXPECT_EQ(big->objects[1].size_bytes, UINT64_MAX);
}

TEST(ManifestTest, ValidateReportsTheFirstFaultInItsOrder) {
  namespace t = manifest_test;
  struct Case {
    std::string from, to;
    std::string message;
  };
  // These texts all read; their faults lie between fields or in values the reader lets through. In
  // the overflow case the first object brings the sum to 2^64 - 1, which still fits, and adding
  // the second one's 20 does not, hence index 1. Capabilities are checked in list order: in `["a",
  // "a", ""]` the repeat at index 1 is met before the empty string at index 2. An offset of +05:30
  // is 5 * 3600 + 30 * 60 = 19800 seconds.
  const Case cases[] = {
      // A repeated branch wins over a missing default branch.
      {R"("branches": [{"name": "main", "head_commit": "c1"}, {"name": "dev", "head_commit": ")" + t::kHashB + "\"}]",
       R"("branches": [{"name": "dev", "head_commit": "c1"}, {"name": "dev", "head_commit": "c2"}])",
       "branches list contains duplicate name `dev`"},
      {"\"default_branch\": \"main\"", "\"default_branch\": \"release\"",
       "default_branch `release` not present in branches list"},
      // A repeated path wins over the counts.
      {"\"path\": \"data/b.bin\"", "\"path\": \"data/a.bin\"", "objects list contains duplicate path `data/a.bin`"},
      {"\"object_count\": 2", "\"object_count\": 3", "object_count is 3 but objects.len() is 2"},
      {"\"size_bytes\": 10", "\"size_bytes\": 18446744073709551615", "\xce\xa3 objects.size_bytes overflows u64 at index 1"},
      {"\"total_size_bytes\": 30", "\"total_size_bytes\": 31", "total_size_bytes is 31 but \xce\xa3 objects.size_bytes is 30"},
      {"\"required_capabilities\": []", "\"required_capabilities\": [\"\", \"a\"]",
       "required_capabilities contains empty string at index 0"},
      {"\"required_capabilities\": []", "\"required_capabilities\": [\"a\", \"a\", \"\"]",
       "required_capabilities contains duplicate `a`"},
      {"\"created\": \"2024-05-01T10:00:00Z\"", "\"created\": \"2024-05-01T10:00:00+05:30\"",
       "`created` is not UTC (offset is 19800s); UTC required for persisted timestamps"},
      {"\"created\": \"2024-05-01T10:00:00Z\"", "\"created\": \"2024-05-01T10:00:00-01:00\"",
       "`created` is not UTC (offset is -3600s); UTC required for persisted timestamps"},
  };
  for (const Case& c : cases) {
    auto manifest = Manifest::read(t::manifest_text(c.from, c.to));
    // Reading has to succeed first, or the case would be testing the reader and not validate.
    ASSERT_TRUE(manifest.has_value()) << c.to << ": " << manifest.error().message();
    auto valid = manifest->validate();
    ASSERT_FALSE(valid.has_value()) << c.to;
    EXPECT_EQ(valid.error().to_string(), c.message);
  }

  // An empty branch list is no fault of its own; it is refused because the default branch cannot
  // be found in it.
  auto empty = Manifest::read(t::manifest_text(
      R"([{"name": "main", "head_commit": "c1"}, {"name": "dev", "head_commit": ")" + t::kHashB + "\"}]", "[]"));
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(empty->validate().error().to_string(), "default_branch `main` not present in branches list");
}

TEST(ManifestTest, ChecksThatOnlyBuiltValuesCanFail) {
  namespace t = manifest_test;
  auto manifest = Manifest::read(t::manifest_text());
  ASSERT_TRUE(manifest.has_value());
  Manifest wrong = *manifest;
  // The reader refuses any version but 1, so a 3 can get here only by assignment. validate checks
  // again for manifests that were built in code.
  wrong.manifest_format_version = 3;
  EXPECT_EQ(wrong.validate().error().to_string(), "unsupported manifest_format_version 3; this build supports 1");

  // Copied from the good manifest, not from `wrong`, so the version is 1 again. The object count
  // is set to 0 to match the empty list, which leaves the total as the one fault. Once that is 0
  // too, a manifest with no objects is valid.
  Manifest none = *manifest;
  none.objects.clear();
  none.object_count = 0;
  none.total_size_bytes = 1;
  EXPECT_EQ(none.validate().error().to_string(), "total_size_bytes is 1 but \xce\xa3 objects.size_bytes is 0");
  none.total_size_bytes = 0;
  EXPECT_TRUE(none.validate().has_value());

  using Field = AlgorithmMismatchField::Kind;
  // For list entries the second member is the index shown in brackets. For the subject, which is a
  // single record, it does not appear in the text.
  EXPECT_EQ((AlgorithmMismatchField{Field::object_hash, 3}).to_string(), "objects[3].hash");
  EXPECT_EQ((AlgorithmMismatchField{Field::branch_head_commit, 1}).to_string(), "branches[1].head_commit");
  // Built by hand because Hash::parse refuses `sha256`, so parsed hashes cannot disagree with the
  // manifest's algorithm.
  EXPECT_EQ(ManifestValidationError::algorithm_mismatch({Field::subject_hash, 0}, "sha256", "blake3").to_string(),
            "subject.hash declares algorithm `sha256` but manifest's bundle_hash_algorithm is `blake3`");
  // The first branch's head commit is `c1`, which has no algorithm prefix, and that does not count
  // as a mismatch.
  EXPECT_TRUE(manifest->check_algorithm_consistency().has_value());
}

}  // namespace morvex::hub::protocol
