/*
 * Checks that looking up an error code by its text gives the row held by the engine, executor or
 * inference table, and that those rows keep the rules tying a code to its class, slug and details
 * schema. Some tests walk a table and compare rows through expect_same_entry, while others pin
 * chosen rows or texts that must find nothing. Another works from the source tree: quoted_codes
 * moves along each file, quoted_code_at tries one position, and every error code found must have a
 * row. The scanner has its own test on small texts, because codes it missed would go unnoticed in
 * the tree check.
 */
#include "executor/error/error_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::executor::error {
namespace {

// Gives "invalid_argument" for "invalid_argument.engine.kv_key". With no dot, find returns npos
// and the whole code comes back. The result is a view into the caller's text and lives no longer
// than that text.
std::string_view first_segment(std::string_view code) { return code.substr(0, code.find('.')); }

// Uses EXPECT throughout, so one run shows every field that differs; the caller's SCOPED_TRACE
// says which code it was. A field added to PublicErrorCodeEntry has to be added here too, or no
// test that relies on this helper compares it.
void expect_same_entry(const PublicErrorCodeEntry& actual, const PublicErrorCodeEntry& expected) {
  EXPECT_EQ(actual.code, expected.code);
  EXPECT_EQ(actual.title, expected.title);
  EXPECT_EQ(actual.suggested_fix, expected.suggested_fix);
  EXPECT_EQ(actual.docs_slug, expected.docs_slug);
  EXPECT_EQ(actual.details_schema, expected.details_schema);
  EXPECT_EQ(actual.error_class, expected.error_class);
  EXPECT_EQ(actual.retry_policy, expected.retry_policy);
  EXPECT_EQ(actual.commit_outcome, expected.commit_outcome);
}

TEST(PublicErrorRegistry, EngineCodesAreAnsweredByTheEngineRegistry) {
  const auto engine_codes = engine::diagnostics::registered_error_codes();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(engine_codes.empty());
  for (const auto& registered : engine_codes) {
    SCOPED_TRACE(registered.code);
    const auto engine_entry = engine::diagnostics::error_code_registry_entry(registered.code);
    ASSERT_TRUE(engine_entry.has_value());
    const auto entry = public_error_code_entry(registered.code);
    ASSERT_TRUE(entry.has_value());
    expect_same_entry(*entry, *engine_entry);
    EXPECT_EQ(entry->docs_slug, entry->code);
    EXPECT_EQ(engine::diagnostics::name(entry->error_class), first_segment(entry->code));
    EXPECT_NE(entry->code.find(".engine."), std::string_view::npos);
    EXPECT_TRUE(entry->details_schema.starts_with("morvex.error.details.") && entry->details_schema.ends_with(".v1"))
        << entry->details_schema;
  }
  // The loop compares two lookups with each other, so a mistake common to both would pass; this
  // row is held against values written out here.
  const auto kv_key = public_error_code_entry("invalid_argument.engine.kv_key");
  ASSERT_TRUE(kv_key.has_value());
  EXPECT_EQ(kv_key->error_class, ErrorClass::InvalidArgument);
  EXPECT_EQ(kv_key->details_schema, "morvex.error.details.kv.v1");
}

TEST(PublicErrorRegistry, ExecutorTableHoldsItsInvariants) {
  const auto table = executor_error_codes();
  // The count is pinned, so adding or removing a code fails here until the number is changed as
  // well.
  ASSERT_EQ(table.size(), 50u);
  std::set<std::string_view> seen;
  size_t arrow = 0;
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.code);
    EXPECT_TRUE(seen.insert(entry.code).second) << "listed twice";
    EXPECT_NE(entry.code.find(".executor."), std::string_view::npos);
    EXPECT_EQ(engine::diagnostics::name(entry.error_class), first_segment(entry.code));
    EXPECT_EQ(entry.docs_slug, entry.code);
    // The part after the last dot picks the schema: "unavailable.executor.arrow_io" gives
    // "arrow_io" and must use the arrow schema, while "invalid_argument.executor.limit" gives
    // "limit" and must use the executor one.
    const std::string_view reason = entry.code.substr(entry.code.rfind('.') + 1);
    if (reason.starts_with("arrow")) {
      ++arrow;
      EXPECT_EQ(entry.details_schema, "morvex.error.details.arrow.v1");
    } else {
      EXPECT_EQ(entry.details_schema, "morvex.error.details.executor.v1");
    }
    EXPECT_FALSE(entry.title.empty());
    EXPECT_FALSE(entry.suggested_fix.empty());
    // A code in both registries would have two rows, and which one a caller saw would depend on
    // the order of the lookup.
    EXPECT_FALSE(engine::diagnostics::error_code_registry_entry(entry.code).has_value()) << "shadowed by the engine";
    const auto found = public_error_code_entry(entry.code);
    ASSERT_TRUE(found.has_value());
    expect_same_entry(*found, entry);
  }
  EXPECT_EQ(arrow, 18u);
  EXPECT_TRUE(seen.contains(kUnregisteredCode));
}

// These codes carry no class in their text, so unlike the other two tables there is no first
// segment to check the class against: "inference.unknown_model" has the class NotFound, which only
// its row tells.
TEST(PublicErrorRegistry, InferenceTableHoldsItsInvariants) {
  const auto table = inference_error_codes();
  ASSERT_EQ(table.size(), 21u);
  size_t shortest = SIZE_MAX, longest = 0;
  std::set<std::string_view> seen;
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.code);
    EXPECT_TRUE(seen.insert(entry.code).second);
    EXPECT_TRUE(entry.code.starts_with("inference."));
    EXPECT_EQ(entry.docs_slug, entry.code);
    EXPECT_EQ(entry.details_schema, "morvex.error.details.inference.v1");
    EXPECT_EQ(entry.commit_outcome, CommitOutcomeStatus::NotApplicable);
    shortest = std::min(shortest, entry.code.size());
    longest = std::max(longest, entry.code.size());
    const auto found = public_error_code_entry(entry.code);
    ASSERT_TRUE(found.has_value());
    expect_same_entry(*found, entry);
  }
  // The named codes are 20 and 38 characters long. A new code shorter or longer than these fails
  // here until the pinned names are changed.
  EXPECT_EQ(shortest, std::string_view("inference.io_failure").size());
  EXPECT_EQ(longest, std::string_view("inference.download_verification_failed").size());
}

TEST(PublicErrorRegistry, ExactRows) {
  struct Row {
    std::string_view code;
    ErrorClass error_class;
    RetryPolicy retry;
    CommitOutcomeStatus outcome;
    // Written out apart from the policy, so that is_retryable is tested too: IdempotentOnly,
    // SameRequest and AfterStateChange must count as retryable, Never and Unknown must not.
    bool retryable;
    std::string_view hint;
  };
  const Row rows[] = {
      {"unavailable.executor.ipc_transport", ErrorClass::Unavailable, RetryPolicy::IdempotentOnly,
       CommitOutcomeStatus::MaybeCommitted, true,
       "Reopen the database (the owner may have exited or restarted) and, for a write, confirm whether it applied "
       "before retrying."},
      {"unavailable.executor.ipc_owner", ErrorClass::Unavailable, RetryPolicy::SameRequest,
       CommitOutcomeStatus::NotStarted, true,
       "Retry once the owner is responsive; if it stays silent (stopped, hung or flooded with connections), end that "
       "process so that this one can open the database."},
      {"unavailable.executor.ipc_owner_gone", ErrorClass::Unavailable, RetryPolicy::AfterStateChange,
       CommitOutcomeStatus::NotStarted, true,
       "Open the database directory again (this process then owns it, or reaches its new owner) and run the command "
       "there."},
      {"internal.executor.unregistered_code", ErrorClass::Internal, RetryPolicy::Unknown,
       CommitOutcomeStatus::NotApplicable, false,
       "Capture the reference id and report the unregistered executor error code."},
      {"unavailable.executor.arrow_io", ErrorClass::Unavailable, RetryPolicy::AfterStateChange,
       CommitOutcomeStatus::NotApplicable, true, "Retry after the Arrow input or output path is readable and writable."},
      {"invalid_argument.executor.limit", ErrorClass::InvalidArgument, RetryPolicy::Never,
       CommitOutcomeStatus::NotStarted, false, "Use a positive limit within the documented maximum."},
      {"inference.unknown_model", ErrorClass::NotFound, RetryPolicy::Never, CommitOutcomeStatus::NotApplicable, false,
       "Check the model name against `morvex inference models list`, or pass the path of a GGUF file."},
      {"inference.provider_model_not_found", ErrorClass::NotFound, RetryPolicy::Never,
       CommitOutcomeStatus::NotApplicable, false,
       "Check the model name against the provider's current model list, then retry."},
      {"inference.provider_rate_limited", ErrorClass::Unavailable, RetryPolicy::AfterStateChange,
       CommitOutcomeStatus::NotApplicable, true,
       "Wait for provider rate limits to reset or use a different provider key."},
      {"unsupported.executor.command_not_built", ErrorClass::Unsupported, RetryPolicy::Never,
       CommitOutcomeStatus::NotStarted, false,
       "Use a command available in this build, or upgrade to a build that runs this command."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const auto entry = public_error_code_entry(row.code);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->error_class, row.error_class);
    EXPECT_EQ(entry->retry_policy, row.retry);
    EXPECT_EQ(entry->commit_outcome, row.outcome);
    EXPECT_EQ(is_retryable(entry->retry_policy), row.retryable);
    EXPECT_EQ(entry->suggested_fix, row.hint);
  }
  for (const auto& entry : executor_error_codes()) {
    if (entry.code.starts_with("internal.")) {
      EXPECT_EQ(entry.retry_policy, RetryPolicy::Unknown) << entry.code;
    }
    // One executor code alone may say that a write perhaps took effect. Its hint tells the caller
    // to confirm the write before retrying, so giving MaybeCommitted or IdempotentOnly to another
    // code changes what callers must do, and fails here.
    if (entry.code != "unavailable.executor.ipc_transport") {
      EXPECT_NE(entry.commit_outcome, CommitOutcomeStatus::MaybeCommitted) << entry.code;
      EXPECT_NE(entry.retry_policy, RetryPolicy::IdempotentOnly) << entry.code;
    }
  }
}

// One quoted code starting right after the opening quote at `from`:
// `<class>.engine.<subject>`, `<class>.executor.<subject>` (class and subject
// of lower-case letters and underscores, the subject also of digits) or
// `inference.<reason>`, closed by a quote. A hand scan rather than a regular
// expression: std::regex over the whole source takes seconds per run in the
// sanitizer build, and every part of the pattern is a plain run of one byte
// class, so the first fit is the only one.
struct QuotedCode {
  std::string code;
  std::string error_class;  // empty for `inference.` codes
  std::string layer;        // "engine", "executor" or "inference"
  size_t end = 0;           // one past the closing quote
};

// The position `from` must not be past the end of the text, or substr throws; equal to the size is
// fine and finds nothing. For the text "a.engine.x" with its quotes and from = 1, the class ends
// at 2, the layer starts at 3, the subject runs from 10 to 11, the closing quote is at 11 and
// `end` is 12.
std::optional<QuotedCode> quoted_code_at(std::string_view text, size_t from) {
  // Returns the first position whose character is outside the class, or `at` itself when the run
  // is empty. That is why the callers test for an end greater than the start: it demands at least
  // one character.
  const auto run = [&](size_t at, auto&& in_class) {
    size_t end = at;
    while (end < text.size() && in_class(text[end])) ++end;
    return end;
  };
  const auto lower = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
  const auto lower_or_digit = [&](char c) { return lower(c) || (c >= '0' && c <= '9'); };
  // The bound is tested before the character is read, so a code cut off by the end of the text is
  // refused and nothing is read past it.
  const auto closed_at = [&](size_t at) { return at < text.size() && text[at] == '"'; };
  const size_t class_end = run(from, lower);
  if (class_end > from && class_end < text.size() && text[class_end] == '.') {
    for (std::string_view layer : {std::string_view("engine"), std::string_view("executor")}) {
      const size_t layer_at = class_end + 1;
      // The dot right after the layer is what keeps "engines" from passing as "engine". The length
      // test has to come before the index, since the text may end with the layer's name. The
      // substr cannot throw, because class_end is inside the text and layer_at is at most its
      // size.
      if (text.substr(layer_at, layer.size()) != layer || layer_at + layer.size() >= text.size() ||
          text[layer_at + layer.size()] != '.')
        continue;
      const size_t subject_at = layer_at + layer.size() + 1;
      const size_t subject_end = run(subject_at, lower_or_digit);
      // A second dot or a capital letter ends the run before the quote, so such a text is refused
      // whole and never reported as a shorter code.
      if (subject_end > subject_at && closed_at(subject_end))
        return QuotedCode{std::string(text.substr(from, subject_end - from)),
                          std::string(text.substr(from, class_end - from)), std::string(layer), subject_end + 1};
    }
  }
  constexpr std::string_view kInference = "inference.";
  if (text.substr(from, kInference.size()) == kInference) {
    const size_t reason_at = from + kInference.size();
    // No digits are allowed here, unlike in a subject: "inference.io2" stops at the 2, finds no
    // quote there and is refused.
    const size_t reason_end = run(reason_at, lower);
    if (reason_end > reason_at && closed_at(reason_end))
      return QuotedCode{std::string(text.substr(from, reason_end - from)), "", "inference", reason_end + 1};
  }
  return std::nullopt;
}

// Every quoted code of `text`, in order; the closing quote of one code opens
// nothing, as with a regular expression's successive matches.
std::vector<QuotedCode> quoted_codes(std::string_view text) {
  std::vector<QuotedCode> codes;
  for (size_t quote = text.find('"'); quote != std::string_view::npos; quote = text.find('"', quote + 1)) {
    std::optional<QuotedCode> found = quoted_code_at(text, quote + 1);
    // A quote that starts no code is simply passed, and the next one is tried as an opening quote.
    // This is how the code in ""a.engine.x" is found from the second quote.
    if (!found) continue;
    // Steps onto the closing quote, so the loop's find goes on just after it. In
    // "a.engine.x"b.executor.y" the search resumes at the b and next meets the final quote; were
    // the closing quote used again, b.executor.y would be reported although it stands outside the
    // quotes.
    quote = found->end - 1;
    codes.push_back(std::move(*found));
  }
  return codes;
}

// Codes are raised as text at their call sites (`EngineError::build`,
// `render_status`, the inference code tables), so the only complete list is
// the source itself: every quoted `<class>.engine.<subject>`,
// `<class>.executor.<subject>` or `inference.<reason>` under src/ must have a
// registry entry, or the host sees `internal.executor.unregistered_code`
// instead of the code that was meant.
TEST(PublicErrorRegistry, EveryCodeTheSourceCanRaiseIsRegistered) {
  namespace fs = std::filesystem;
  // The path is fixed by the build, so the source tree must still be there when the test runs.
  const fs::path root = fs::path(MORVEX_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  // Keys are copies, because the text of a file is gone after its pass through the loop. emplace
  // leaves an existing entry alone, so a code found in several files keeps the one visited first,
  // in whatever order the file system lists them.
  std::map<std::string, std::string> unregistered;  // code -> first file naming it
  std::set<std::string> layers_seen;
  for (const fs::directory_entry& file : fs::recursive_directory_iterator(root)) {
    const std::string extension = file.path().extension().string();
    if (!file.is_regular_file() || (extension != ".cc" && extension != ".h")) continue;
    std::ifstream in(file.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (const QuotedCode& found : quoted_codes(source)) {
      // `morvex.engine.identity` and the like name control-record families,
      // not errors: an error code starts with its class.
      if (!found.error_class.empty() && !engine::diagnostics::error_class_from_name(found.error_class)) continue;
      // Recorded after the class filter, so names that are not errors do not count as proof that a
      // layer was scanned.
      layers_seen.insert(found.layer);
      if (!public_error_code_entry(found.code)) unregistered.emplace(found.code, fs::relative(file.path(), root).string());
    }
  }
  // All three layers must turn up. A scanner that lost one form, or a tree without sources, would
  // otherwise leave `unregistered` empty and pass.
  EXPECT_EQ(layers_seen, (std::set<std::string>{"engine", "executor", "inference"})) << "the scan found no codes";
  // One failure for each code, so a single run lists everything that needs a row.
  for (const auto& [code, file] : unregistered) ADD_FAILURE() << code << " (in " << file << ") is not registered";
}

TEST(PublicErrorRegistry, TheSourceScanFindsExactlyTheQuotedCodes) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> codes;
  };
  // The class "a" is accepted because the scanner looks only at the shape; whether the class
  // exists is asked by the tree check. "a.b.engine.x" is refused since the layer must follow the
  // first dot, and "inference.engine.x" is taken in the three-part form, with "inference" as its
  // class.
  const Case cases[] = {
      {R"("invalid_argument.engine.kv_key")", {"invalid_argument.engine.kv_key"}},
      {R"(x("not_found.executor.branch2", "inference.io_failure"))", {"not_found.executor.branch2", "inference.io_failure"}},
      {R"("inference.engine.x")", {"inference.engine.x"}},
      {R"("invalid_argument.engine.kv_key )", {}},
      {R"("Invalid.engine.x")", {}},
      {R"("a.engines.x")", {}},
      {R"("a.engine.")", {}},
      {R"("inference.")", {}},
      {R"("inference.io2")", {}},
      {R"("a.b.engine.x")", {}},
      {R"(""a.engine.x")", {"a.engine.x"}},
      {R"("a.engine.x""b.executor.y")", {"a.engine.x", "b.executor.y"}},
      {R"("a.engine.x"b.executor.y")", {"a.engine.x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::vector<std::string> found;
    for (const QuotedCode& code : quoted_codes(c.text)) found.push_back(code.code);
    // std::string does not convert implicitly from a string_view, so the expected list is built
    // from a pair of iterators, which constructs each string explicitly.
    EXPECT_EQ(std::vector<std::string>(c.codes.begin(), c.codes.end()), found);
  }
}

TEST(PublicErrorRegistry, InterimCodeStaysApartFromThePublishedTable) {
  // The interim code lives in a list of its own, so it is not part of the count of 50 pinned
  // above; moving it into the table fails here.
  for (const auto& entry : executor_error_codes()) EXPECT_NE(entry.code, kCommandNotBuiltCode);
  // Must stop the test on a mismatch, as the lines below index element 0.
  ASSERT_EQ(interim_executor_error_codes().size(), 1u);
  EXPECT_EQ(interim_executor_error_codes()[0].code, kCommandNotBuiltCode);
  EXPECT_EQ(interim_executor_error_codes()[0].details_schema, "morvex.error.details.executor.v1");
}

// "invalid_argument.executor.limit" does have a row, as ExactRows shows, so its variants here
// differ by just a capital, a space or a few letters at the end. A lookup that folded case,
// trimmed spaces or matched by prefix would answer one of them.
TEST(PublicErrorRegistry, LookupIsExact) {
  for (std::string_view code : {"invalid_argument.executor.Limit", "invalid_argument.executor.limit ",
                                " invalid_argument.executor.limit", "invalid_argument.executor.lim",
                                "invalid_argument.executor.limits", "inference.io_failur", "INFERENCE.io_failure",
                                "inference.", "", "invalid_argument.engine.kv_key "}) {
    EXPECT_FALSE(public_error_code_entry(code).has_value()) << '"' << code << '"';
  }
}

}  // namespace
}  // namespace morvex::executor::error
