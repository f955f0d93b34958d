/*
 * Checks how an ErrorStatus is written as JSON and read back, both as text and as an nlohmann
 * value tree. sample_status() and kNineEntries are two spellings of one status, and with_entry()
 * derives object-form variants from the constant. Reading takes two roads, read_text() and
 * read_tree(), and the table tests run both so that a difference in what is accepted or how a
 * refusal is worded shows up. The last test feeds mutated texts to both roads and requires that
 * whatever is accepted survives another write and read.
 */
#include "executor/error/error_status.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "fixtures/codec_fuzz.h"
#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::error {
namespace {

using core::json::ContentSource;

// Sets eight fields; the ninth written entry, retryable, is computed from retry_policy, and Never
// gives false. trace_id, details and hints stay empty so that serialize() yields exactly
// kNineEntries. A change here must be mirrored in that constant.
ErrorStatus sample_status() {
  ErrorStatus status;
  status.error_class = ErrorClass::InvalidArgument;
  status.code = "invalid_argument.executor.limit";
  status.retry_policy = RetryPolicy::Never;
  status.commit_outcome = CommitOutcomeStatus::NotStarted;
  status.message = "limit must be \"positive\"";
  status.suggested_fix = "Use a positive limit within the documented maximum.";
  status.docs_url = "https://docs.example.org/e/invalid_argument.executor.limit";
  status.reference_id = "err_local_0000abcd_000001";
  return status;
}

// The entries stand in the order serialize() writes them and without spaces, because the writing
// test compares the text byte for byte. The adjacent literals join into one string, so each piece
// but the last has to end in its separating comma.
constexpr std::string_view kNineEntries =
    R"({"class":"invalid_argument","code":"invalid_argument.executor.limit","retry_policy":"never",)"
    R"("retryable":false,"commit_outcome":"not_started","message":"limit must be \"positive\"",)"
    R"("suggested_fix":"Use a positive limit within the documented maximum.",)"
    R"("docs_url":"https://docs.example.org/e/invalid_argument.executor.limit",)"
    R"("reference_id":"err_local_0000abcd_000001"})";

// A syntax error from the parser and a refusal by deserialize() come back through the same error
// type, so the tables can compare messages without knowing which step failed. Repeated keys are
// reported on this road.
Result<ErrorStatus, core::json::JsonReadError> read_text(std::string_view text) {
  auto content = core::json::parse_content(text);
  if (!content) return std::unexpected(content.error());
  return ErrorStatus::deserialize(*content, ContentSource::buffered);
}

// The tree sorts its members by key, so the order of entries in the text is already lost when
// deserialize() sees them.
Result<ErrorStatus, core::json::JsonReadError> read_tree(std::string_view text) {
  auto tree = core::json::parse_value_tree(text);
  if (!tree) return std::unexpected(tree.error());
  return ErrorStatus::deserialize(*tree);
}

// The nine entries of kNineEntries with one replaced, removed (value empty)
// or added at the end.
std::string with_entry(std::string_view key, std::string_view value) {
  // The value argument is raw JSON spliced in unquoted, so a string has to bring its own quotes:
  // "7" puts in the number 7. Iteration is in key order, so the result begins with class, code,
  // commit_outcome and not in the order of kNineEntries.
  const nlohmann::json tree = core::json::parse_value_tree(kNineEntries).value();
  std::string text = "{";
  bool replaced = false;
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    std::string member_value = core::json::to_compact_text(it.value());
    if (it.key() == key) {
      replaced = true;
      if (value.empty()) continue;
      member_value = std::string(value);
    }
    // Tests the text length and not the loop position: when the first key, class, is removed, code
    // becomes the first member written and must get no comma before it.
    if (text.size() > 1) text += ',';
    text += core::json::quoted(it.key()) + ":" + member_value;
  }
  // A key outside the nine goes last. Its comma needs no check, since nothing was skipped in this
  // case and nine entries already stand before it.
  if (!replaced && !value.empty()) text += "," + core::json::quoted(key) + ":" + std::string(value);
  return text + "}";
}

TEST(ErrorStatusWriting, NineEntriesInDeclaredOrder) {
  const ErrorStatus status = sample_status();
  EXPECT_EQ(status.serialize(), kNineEntries);
  EXPECT_EQ(core::json::parse_value_tree(status.serialize()).value().size(), 9u);
}

TEST(ErrorStatusWriting, OptionalEntriesFollowReferenceId) {
  ErrorStatus status = sample_status();
  status.details = {ErrorDetail::make("field", "limit")};
  // Cuts off the closing brace so that the optional entries can be appended after reference_id;
  // each expected tail below brings its own brace.
  std::string expected(kNineEntries.substr(0, kNineEntries.size() - 1));
  EXPECT_EQ(status.serialize(), expected + R"(,"details":[{"key":"field","value":"limit"}]})");
  status.trace_id = "t-1";
  status.hints = {"one", "two"};
  EXPECT_EQ(status.serialize(),
            expected + R"(,"trace_id":"t-1","details":[{"key":"field","value":"limit"}],"hints":["one","two"]})");

  // The tree's text has its keys in alphabetical order, with details before docs_url and trace_id
  // last, so it differs from serialize() byte for byte. Parsing both and comparing trees ignores
  // the order and shows that they carry the same entries.
  const std::string tree_text = core::json::to_compact_text(status.to_value_tree());
  EXPECT_EQ(tree_text,
            R"({"class":"invalid_argument","code":"invalid_argument.executor.limit","commit_outcome":"not_started",)"
            R"("details":[{"key":"field","value":"limit"}],)"
            R"("docs_url":"https://docs.example.org/e/invalid_argument.executor.limit","hints":["one","two"],)"
            R"("message":"limit must be \"positive\"","reference_id":"err_local_0000abcd_000001",)"
            R"("retry_policy":"never","retryable":false,)"
            R"("suggested_fix":"Use a positive limit within the documented maximum.","trace_id":"t-1"})");
  EXPECT_EQ(core::json::parse_value_tree(tree_text).value(), core::json::parse_value_tree(status.serialize()).value());
}

// Unknown counts as not retryable, just like Never; the other three policies are retryable,
// whatever condition they attach. The flag has to agree in the accessor, the text and the tree.
TEST(ErrorStatusWriting, RetryableFollowsTheRetryPolicy) {
  const std::pair<RetryPolicy, bool> cases[] = {
      {RetryPolicy::Never, false},         {RetryPolicy::AfterStateChange, true}, {RetryPolicy::SameRequest, true},
      {RetryPolicy::IdempotentOnly, true}, {RetryPolicy::Unknown, false},
  };
  for (const auto& [policy, retryable] : cases) {
    ErrorStatus status = sample_status();
    status.retry_policy = policy;
    EXPECT_EQ(status.retryable(), retryable);
    const std::string needle = retryable ? R"("retryable":true)" : R"("retryable":false)";
    EXPECT_NE(status.serialize().find(needle), std::string::npos) << engine::diagnostics::name(policy);
    EXPECT_EQ(status.to_value_tree()["retryable"], retryable);
  }
}

TEST(ErrorStatusWriting, AbsentOptionalStatusIsNull) {
  std::string text;
  core::json::JsonWriter writer(text);
  writer.begin_object();
  writer.key("error");
  // An absent status still has to write a value: the key is already out, and skipping it would
  // leave an object that is not JSON.
  write_optional_status(writer, std::nullopt);
  writer.end_object();
  EXPECT_EQ(text, R"({"error":null})");
  EXPECT_TRUE(optional_status_value_tree(std::nullopt).is_null());
  EXPECT_EQ(optional_status_value_tree(sample_status()), sample_status().to_value_tree());
}

TEST(ErrorStatusReading, RoundTripsThroughBothForms) {
  ErrorStatus status = sample_status();
  status.retry_policy = RetryPolicy::SameRequest;
  status.trace_id = "trace";
  // The second detail has an empty value, which must come back as a present entry and not be
  // dropped as missing.
  status.details = {ErrorDetail::make("a", "1"), ErrorDetail::make("b", "")};
  status.hints = {"h"};
  ASSERT_OK_AND_ASSIGN(const ErrorStatus from_text, read_text(status.serialize()));
  EXPECT_EQ(from_text, status);
  ASSERT_OK_AND_ASSIGN(const ErrorStatus from_tree, ErrorStatus::deserialize(status.to_value_tree()));
  EXPECT_EQ(from_tree, status);
}

TEST(ErrorStatusReading, ObjectForm) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Missing fields are reported in declared order, so an object holding just class names code. A
  // duplicate is reported even when class is missing too. null passes for retryable and trace_id
  // but not for details, which may be left out or empty. A detail may also be a two-element array,
  // and a variant name may be the single key of an object with a null value.
  const Case cases[] = {
      {with_entry("retryable", "true"), ""},
      {with_entry("retryable", ""), ""},
      {with_entry("retryable", "null"), ""},
      {with_entry("unknown_key", R"({"deep":[1,2,{"x":null}]})"), ""},
      {with_entry("trace_id", "null"), ""},
      {with_entry("details", "[]"), ""},
      {with_entry("details", R"([{"value":"v","key":"k","extra":1},["k2","v2"]])"), ""},
      {with_entry("class", R"({"internal":null})"), ""},
      {R"({"class":"internal"})", "missing field `code`"},
      {with_entry("reference_id", ""), "missing field `reference_id`"},
      {with_entry("suggested_fix", ""), "missing field `suggested_fix`"},
      {R"({"code":"c","message":"m","code":"d"})", "duplicate field `code`"},
      {with_entry("details", "null"), "invalid type: null, expected a sequence"},
      {with_entry("hints", "[1]"), "invalid type: integer `1`, expected a string"},
      {with_entry("hints", R"("h")"), "invalid type: string \"h\", expected a sequence"},
      {with_entry("retryable", R"("yes")"), "invalid type: string \"yes\", expected a boolean"},
      {with_entry("trace_id", "7"), "invalid type: integer `7`, expected a string"},
      {with_entry("code", "null"), "invalid type: null, expected a string"},
      {with_entry("details", R"([{"key":"k"}])"), "missing field `value`"},
      {with_entry("details", R"([{"key":"k","key":"j","value":"v"}])"), "duplicate field `key`"},
      {with_entry("details", R"([["k"]])"), "invalid length 1, expected struct ErrorDetail with 2 elements"},
      {with_entry("details", "[5]"), "invalid type: integer `5`, expected struct ErrorDetail"},
      {with_entry("class", R"("fatal")"),
       "unknown variant `fatal`, expected one of `not_found`, `already_exists`, `invalid_argument`, "
       "`failed_precondition`, `access_denied`, `conflict`, `ambiguous_commit`, `history_unavailable`, "
       "`unsupported`, `resource_exhausted`, `unavailable`, `io`, `corruption`, `data_loss`, `serialization`, "
       "`internal`"},
      {with_entry("retry_policy", R"("always")"),
       "unknown variant `always`, expected one of `never`, `after_state_change`, `same_request`, "
       "`idempotent_only`, `unknown`"},
      {R"("text")", "invalid type: string \"text\", expected struct RawErrorStatus"},
      {"12", "invalid type: integer `12`, expected struct RawErrorStatus"},
      {"null", "invalid type: null, expected struct RawErrorStatus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const bool tree : {false, true}) {
      // A value tree cannot hold a repeated key: it keeps the last one.
      if (tree && c.error.starts_with("duplicate")) continue;
      const auto result = tree ? read_tree(c.text) : read_text(c.text);
      if (c.error.empty()) {
        // The streamed part is evaluated only when the expectation fails, so error() is not called
        // on a result that holds a status.
        EXPECT_TRUE(result.has_value()) << (tree ? "tree: " : "text: ") << result.error().message();
      } else {
        // Has to be an ASSERT: the next line calls error(), which must not be reached when the
        // text was accepted.
        ASSERT_FALSE(result.has_value()) << (tree ? "tree" : "text");
        EXPECT_EQ(result.error().message(), c.error) << (tree ? "tree" : "text");
      }
    }
  }
}

TEST(ErrorStatusReading, ReceivedRetryableAndNullTraceIdAreDropped) {
  // The text claims retryable true beside the policy never. The policy wins, and the flag is
  // recomputed when the status is written.
  std::string text = with_entry("retryable", "true");
  // Position size() - 1 is just before the closing brace, so the entry lands inside the object.
  text.insert(text.size() - 1, R"(,"trace_id":null)");
  ASSERT_OK_AND_ASSIGN(const ErrorStatus status, read_text(text));
  EXPECT_EQ(status.retry_policy, RetryPolicy::Never);
  EXPECT_FALSE(status.retryable());
  EXPECT_FALSE(status.trace_id.has_value());
  // Besides dropping the null trace_id, this shows that the declared order is restored, since
  // with_entry() delivered the keys sorted.
  EXPECT_EQ(status.serialize(), kNineEntries);

  ASSERT_OK_AND_ASSIGN(const ErrorStatus with_detail,
                       read_text(with_entry("details", R"([{"value":"v","key":"k","extra":1},["k2","v2"]])")));
  EXPECT_EQ(with_detail.details,
            (std::vector<ErrorDetail>{ErrorDetail::make("k", "v"), ErrorDetail::make("k2", "v2")}));
}

TEST(ErrorStatusReading, ArrayForm) {
  // Nine elements with the bracket left open, so that a case can append the optional trace_id,
  // details and hints before closing it.
  const std::string nine =
      R"(["internal","c.x.y","unknown",true,"not_applicable","m","fix","https://d/e/c.x.y","ref")";
  struct Case {
    std::string text;
    std::string tree_error;  // empty: reads
    std::string text_error;  // where buffered content words it differently
  };
  // The length in a refusal is the index of the first required element that is missing, not always
  // the element count. With three elements, index 3 (retryable) may be absent, so reading stops at
  // index 4 (commit_outcome) and reports 4. With eight elements, index 8 (reference_id) is missing
  // and it reports 8.
  const Case cases[] = {
      {nine + "]", "", ""},
      {nine + R"(,null,[],[])" + "]", "", ""},
      {nine + R"(,"t",[["k","v"]],["h"])" + "]", "", ""},
      {"[]", "invalid length 0, expected struct RawErrorStatus with 12 elements", ""},
      {R"(["internal","c","unknown"])", "invalid length 4, expected struct RawErrorStatus with 12 elements", ""},
      {R"(["internal","c","unknown",null])", "invalid length 4, expected struct RawErrorStatus with 12 elements",
       ""},
      {R"(["internal","c","unknown",null,"not_applicable","m","fix","url"])",
       "invalid length 8, expected struct RawErrorStatus with 12 elements", ""},
      {nine + R"(,null,[],[],"extra")" + "]", "invalid length 13, expected fewer elements in array",
       "invalid length 13, expected 12 elements in sequence"},
      {R"([1])", "invalid type: integer `1`, expected string or map", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto from_tree = read_tree(c.text);
    const auto from_text = read_text(c.text);
    if (c.tree_error.empty()) {
      ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message();
      ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
      EXPECT_EQ(*from_tree, *from_text);
      EXPECT_EQ(from_tree->code, "c.x.y");
      // The array says true at the retryable position, but its policy is unknown, so the flag
      // comes out false.
      EXPECT_FALSE(from_tree->retryable());
      continue;
    }
    ASSERT_FALSE(from_tree.has_value());
    ASSERT_FALSE(from_text.has_value());
    EXPECT_EQ(from_tree.error().message(), c.tree_error);
    EXPECT_EQ(from_text.error().message(), c.text_error.empty() ? c.tree_error : c.text_error);
  }
  ASSERT_OK_AND_ASSIGN(const ErrorStatus full, read_tree(nine + R"(,"t",[["k","v"]],["h"])" + "]"));
  EXPECT_EQ(full.trace_id, std::optional<std::string>("t"));
  EXPECT_EQ(full.details, (std::vector<ErrorDetail>{ErrorDetail::make("k", "v")}));
  EXPECT_EQ(full.hints, std::vector<std::string>{"h"});
}

// null reads as no status, which is a success and not an error. The value false is refused with
// the message of the plain status reader, so a wrong type is not mistaken for absence.
TEST(ErrorStatusReading, OptionalStatus) {
  ASSERT_OK_AND_ASSIGN(const auto null_content, core::json::parse_content("null"));
  ASSERT_OK_AND_ASSIGN(const auto none, read_optional_status(null_content, ContentSource::buffered));
  EXPECT_FALSE(none.has_value());
  ASSERT_OK_AND_ASSIGN(const auto content, core::json::parse_content(kNineEntries));
  ASSERT_OK_AND_ASSIGN(const auto some, read_optional_status(content, ContentSource::buffered));
  EXPECT_EQ(some, std::optional<ErrorStatus>(sample_status()));
  ASSERT_OK_AND_ASSIGN(const auto bad, core::json::parse_content("false"));
  const auto refused = read_optional_status(bad, ContentSource::buffered);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid type: boolean `false`, expected struct RawErrorStatus");
}

// Damaged status texts either fail to read or read into a status that writes
// and reads back to itself, in both forms; nothing crashes.
TEST(ErrorStatusReading, SurvivesMutatedInput) {
  ErrorStatus full = sample_status();
  full.trace_id = "trace";
  full.details = {ErrorDetail::make("k", "v"), ErrorDetail::make("k2", "v2")};
  full.hints = {"h1", "h2"};
  // The four seeds cover the required entries alone, all twelve in declared order, all twelve in
  // key order, and the array form.
  const std::string seeds[] = {std::string(kNineEntries), full.serialize(),
                               core::json::to_compact_text(full.to_value_tree()),
                               R"(["internal","c","unknown",true,"not_applicable","m","f","u","r",null,[["k","v"]],[]])"};
  // A fixed seed repeats the same generator sequence on each run, so a failure can be reproduced.
  std::mt19937_64 rng(0x5eed24);
  size_t read_back = 0;
  for (int round = 0; round < 4000; ++round) {
    // 4000 rounds over four seeds give each seed 1000 mutations. The bytes are a fresh copy, so
    // damage does not pile up from round to round.
    const std::string& seed = seeds[round % std::size(seeds)];
    storage::format::Bytes bytes(seed.begin(), seed.end());
    testing::mutate(bytes, rng);
    const std::string text(bytes.begin(), bytes.end());
    for (const bool tree : {false, true}) {
      const auto result = tree ? read_tree(text) : read_text(text);
      if (!result) continue;
      ++read_back;
      ASSERT_OK_AND_ASSIGN(const ErrorStatus again, read_text(result->serialize()));
      // Compares with the status that was read and not with the seed, because a mutation may
      // change a value and still leave a readable text.
      EXPECT_EQ(again, *result) << text;
      ASSERT_OK_AND_ASSIGN(const ErrorStatus again_tree, ErrorStatus::deserialize(result->to_value_tree()));
      EXPECT_EQ(again_tree, *result) << text;
    }
  }
  // Without this the test would pass even if every mutated text were refused and no round trip
  // ever ran.
  EXPECT_GT(read_back, 0u);
}

}  // namespace
}  // namespace morvex::executor::error
