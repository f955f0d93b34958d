// The readers of hub answers and the hash and path parsers fed damaged
// bytes: each must refuse them or return a value that holds up (a manifest
// validates without crashing, a page or card writes and reads back equal, a
// hash or path keeps exactly the text it accepted). Bounded and seeded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "fixtures/codec_fuzz.h"
#include "hub/protocol/dataset_card.h"
#include "hub/protocol/manifest.h"
#include "hub/protocol/manifest_validation.h"
#include "hub/protocol/object_path.h"
#include "hub/protocol/pagination_envelope.h"
#include "hub/protocol/problem_details.h"

namespace morvex::hub::protocol {
namespace hub_readers_fuzz_test {

// Mutations per call of mutate_and_check; the six calls below make 9000 in all.
constexpr int kIterations = 1500;

const std::string kHashText = "blake3:" + std::string(32, '0') + std::string(32, 'a');

// The undamaged manifest agrees with itself: one object of 10 bytes against a count of 1 and a
// total of 10, and a default branch that is in the list. Mutations therefore start from text whose
// totals add up, not from one that already fails there.
const std::string kManifest = R"({"manifest_format_version":1,"bundle_hash_algorithm":"blake3",
"created":"2024-05-01T10:00:00Z","engine_compatibility":{"required_engine_version":">=0.3",
"capability_registry_version":1,"required_capabilities":["a"]},"default_branch":"main",
"branches":[{"name":"main","head_commit":")" + kHashText + R"("}],"total_size_bytes":10,"object_count":1,
"objects":[{"hash":")" + kHashText + R"(","path":"data/a.bin","size_bytes":10}],"subject":{"hash":")" +
                             kHashText + R"("}})";

// Mixes both spellings of a primitive with a fractional second, a non-UTC offset and a badge, so
// that the write and read back below has to preserve them.
const std::string kPage = R"({"total":3,"offset":0,"limit":2,"items":[{"name":"trips","description":"d",
"size_bytes":1,"downloads":2,"primitives":["kv",{"graph":null}],"tasks":["t"],"tags":[],"license":"mit",
"default_branch":"team/main","last_updated":"2024-05-01T10:00:00.25+02:00","badge":"official"}]})";

// Adds free-form JSON with a nested null under `frontmatter_extras`, and a vector collection in
// array form inside an object, to the fields a summary has.
const std::string kCard = R"({"name":"trips","description":"d","size_bytes":1,"downloads":2,"primitives":[],
"tasks":[],"tags":[],"license":"mit","default_branch":"main","last_updated":"2024-05-01T10:00:00Z","owner":"o",
"summary_excerpt":"s","created":"2024-05-01T10:00:00Z","manifest_hash":")" + kHashText + R"(",
"engine_version_required":"1","format_version":"1","capability_registry_version":1,"clone_command":"c",
"readme":"r","frontmatter_extras":{"k":[1,{"x":null}]},"schema":{"vectors":{"collections":[["v",2,3,"dot"]]}},
"sample_preview":{"events":[{"stream":"s","timestamp":"2024-05-01T10:00:00Z","event_summary":"e"}]}})";

const std::string kProblem = R"({"type":"t","title":"x","status":404,"detail":"d","error_code":"MORVEX-API-RESOURCE-NOT-FOUND","hint":null})";

// Runs `check` on `kIterations` mutations of `valid`; returns how many were accepted.
template <class Check>
int mutate_and_check(const std::string& valid, uint64_t seed, Check check) {
  // The generator is seeded once and carried through the loop, so mutations differ between
  // iterations but repeat from run to run. Each iteration damages a fresh copy of `valid`; damage
  // does not pile up.
  std::mt19937_64 rng(seed);
  int accepted = 0;
  for (int i = 0; i < kIterations; ++i) {
    morvex::testing::Bytes bytes(valid.begin(), valid.end());
    morvex::testing::mutate(bytes, rng);
    // Built from a pair of iterators, so zero bytes in the middle are kept and reach the reader.
    const std::string text(bytes.begin(), bytes.end());
    if (check(text)) ++accepted;
  }
  return accepted;
}

}  // namespace hub_readers_fuzz_test

TEST(HubReadersFuzzTest, DamagedAnswersAreRefusedOrHoldUp) {
  namespace t = hub_readers_fuzz_test;
  const int manifests = t::mutate_and_check(t::kManifest, 1, [](const std::string& text) {
    auto manifest = Manifest::read(text);
    if (!manifest) return false;
    // Either outcome is fine for a damaged manifest. What matters is that validate returns and
    // that a refusal carries some text. The manifest counts as accepted even then, because it did
    // read.
    auto valid = manifest->validate();
    if (!valid) {
      EXPECT_FALSE(valid.error().to_string().empty());
    }
    return true;
  });
  const int pages = t::mutate_and_check(t::kPage, 2, [](const std::string& text) {
    auto page = PaginationEnvelope::read(text);
    if (!page) return false;
    auto value = page->to_json_value();
    EXPECT_TRUE(value.has_value()) << text;
    // The failure is already recorded; returning here avoids dereferencing a missing value, and
    // the page still counts as read.
    if (!value) return true;
    // Goes through text, unlike a direct deserialize. With its default settings dump() throws on a
    // string that is not valid UTF-8, so a reader that let such bytes in would fail the test at
    // this call.
    auto again = PaginationEnvelope::read(value->dump());
    EXPECT_TRUE(again.has_value() && *again == *page) << text;
    return true;
  });
  const int cards = t::mutate_and_check(t::kCard, 3, [](const std::string& text) {
    auto card = DatasetCard::read(text);
    if (!card) return false;
    auto value = card->to_json_value();
    EXPECT_TRUE(value.has_value()) << text;
    if (!value) return true;
    auto again = DatasetCard::read(value->dump());
    EXPECT_TRUE(again.has_value() && *again == *card) << text;
    return true;
  });
  const int problems = t::mutate_and_check(t::kProblem, 4, [](const std::string& text) {
    auto problem = ProblemDetails::read(text);
    // A registered code has to appear in the input as spelled, so damage cannot turn into some
    // other known code. Unregistered codes are accepted without this check.
    if (problem && problem->error_code.registered()) {
      EXPECT_NE(text.find(problem->error_code.as_str()), std::string::npos);
    }
    return problem.has_value();
  });
  // The loop reaches past the first checks: some damaged answers still read.
  EXPECT_GT(manifests + pages + cards + problems, 0);
}

TEST(HubReadersFuzzTest, HashAndPathParsersKeepExactlyWhatTheyAccept) {
  namespace t = hub_readers_fuzz_test;
  const int hashes = t::mutate_and_check(t::kHashText, 5, [](const std::string& text) {
    auto hash = Hash::parse(text);
    if (!hash) return false;
    EXPECT_EQ(hash->text(), text);
    EXPECT_EQ(hash->algorithm(), "blake3");
    return true;
  });
  // The starting path holds a `..` segment and a backslash, both of which the checks below rule
  // out. A mutation has to remove both before the text may be accepted.
  const int paths = t::mutate_and_check("data/part-0/../x\\y/./z.bin", 6, [](const std::string& text) {
    auto path = ObjectPath::parse(text);
    if (!path) return false;
    EXPECT_EQ(path->text(), text);
    EXPECT_EQ(text.find('\\'), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_NE(text.front(), '/');
    // The added slashes let one search find `..` at either end as well: `a/..` becomes `/a/../`
    // and matches, while `a..b` becomes `/a..b/` and does not.
    EXPECT_EQ(("/" + text + "/").find("/../"), std::string::npos) << text;
    return true;
  });
  // Counted apart, so that the expectations inside each of the two lambdas are known to have run
  // at least once.
  EXPECT_GT(hashes, 0);
  EXPECT_GT(paths, 0);
}

}  // namespace morvex::hub::protocol
