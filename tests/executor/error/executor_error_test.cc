/*
 * Checks how an ExecutorError is built from each kind of source: a code with a message, a command
 * read error, an engine error, a received status and an inference report. Whatever the road, the
 * code is looked up in the registry, which supplies class, retry policy, commit outcome and
 * suggested fix, while an unregistered code turns into a fallback that keeps the original as a
 * detail. The tests also cover reference ids, docs URLs, the escaping of bytes that are not UTF-8,
 * and the log event written for an engine error's source chain. CapturedLog has to be alive before
 * the error is built, because the logging happens during the conversion.
 */
#include "executor/error/executor_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/utf8_escape.h"
#include "executor/command/command_reader.h"
#include "executor/error/error_log.h"
#include "executor/error/error_reference_id.h"
#include "executor/error/error_render_config.h"

namespace morvex::executor::error {
namespace {

using engine::diagnostics::EngineError;

constexpr std::string_view kBase = kDefaultDocsBaseUrl;

// Builds the expectation with docs_url() itself, so these comparisons show which base and code
// were used; the joining of the two is pinned by literals in DocsUrlJoinsTheBaseWithOneSlash.
std::string expected_url(std::string_view code) { return docs_url(kBase, code); }

// Collects the events logged while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    // The sink keeps a pointer to this object, so the object has to stay where it was built until
    // its destructor puts the previous sink back. Nested captures must end in reverse order, which
    // scoping gives for free.
    previous_ = set_log_sink([this](const LogEvent& event) { events_.push_back(event); });
  }
  ~CapturedLog() { set_log_sink(std::move(previous_)); }
  const std::vector<LogEvent>& events() const { return events_; }

 private:
  LogSink previous_;
  std::vector<LogEvent> events_;
};

// One link of a source chain. It shares ownership of the next link and hands it out as a plain
// pointer, which is valid while this link lives; null ends the chain.
class ChainedError final : public core::LowerLayerError {
 public:
  ChainedError(std::string text, std::shared_ptr<const ChainedError> next) : text_(std::move(text)), next_(next) {}
  std::string to_string() const override { return text_; }
  const LowerLayerError* next_in_chain() const override { return next_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const ChainedError> next_;
};

TEST(ExecutorErrorRendering, UnregisteredCodeBecomesTheFallbackWithTheCodeAsDetail) {
  const ExecutorError error = render_status("invalid_argument.executor.no_such_rule", "the rule is broken");
  const ErrorStatus& status = error.status();
  EXPECT_EQ(status.code, "internal.executor.unregistered_code");
  EXPECT_EQ(status.error_class, ErrorClass::Internal);
  EXPECT_EQ(status.retry_policy, RetryPolicy::Unknown);
  EXPECT_FALSE(status.retryable());
  EXPECT_EQ(status.commit_outcome, CommitOutcomeStatus::NotApplicable);
  EXPECT_EQ(status.message, "the rule is broken");
  EXPECT_EQ(status.details,
            (std::vector<ErrorDetail>{ErrorDetail::make("unregistered_code", "invalid_argument.executor.no_such_rule")}));
  EXPECT_EQ(status.suggested_fix, "Capture the reference id and report the unregistered executor error code.");
  EXPECT_TRUE(status.docs_url.ends_with("/e/internal.executor.unregistered_code")) << status.docs_url;
  EXPECT_FALSE(status.trace_id.has_value());

  // The caller's details keep their order and the unregistered code is added after them; hints
  // pass through unchanged.
  const ExecutorError with_details = render_status(
      "nope", "m", std::nullopt, {ErrorDetail::make("a", "1"), ErrorDetail::make("b", "2")}, {"a hint"});
  EXPECT_EQ(with_details.status().details,
            (std::vector<ErrorDetail>{ErrorDetail::make("a", "1"), ErrorDetail::make("b", "2"),
                                      ErrorDetail::make("unregistered_code", "nope")}));
  EXPECT_EQ(with_details.status().hints, std::vector<std::string>{"a hint"});
}

TEST(ExecutorErrorRendering, RegisteredCodeTakesTheRegistryFacts) {
  // For a registered code the caller supplies just the code and the message, and no detail is
  // added. to_string() joins the two with a colon and a space.
  const ExecutorError error = render_status(kCommandNotBuiltCode, "command `vector_get` is not available in this "
                                                                  "build yet");
  const ErrorStatus& status = error.status();
  EXPECT_EQ(status.code, "unsupported.executor.command_not_built");
  EXPECT_EQ(status.error_class, ErrorClass::Unsupported);
  EXPECT_EQ(status.retry_policy, RetryPolicy::Never);
  EXPECT_EQ(status.commit_outcome, CommitOutcomeStatus::NotStarted);
  EXPECT_TRUE(status.details.empty());
  EXPECT_EQ(status.docs_url, expected_url("unsupported.executor.command_not_built"));
  EXPECT_EQ(error.to_string(),
            "unsupported.executor.command_not_built: command `vector_get` is not available in this build yet");
}

TEST(ExecutorErrorFromCommandText, NotBuiltFamilyAndMalformedTextGetTheirCodes) {
  // Every kind of this build has its reader; the refusal a kind without one
  // would get is built as the reader builds it.
  const command::CommandReadError not_built(command::CommandReadErrorKind::command_not_built,
                                            "command `hub_info` is not available in this build yet");
  const ExecutorError interim = ExecutorError::from(not_built);
  EXPECT_EQ(interim.code(), "unsupported.executor.command_not_built");
  EXPECT_EQ(interim.message(), "command `hub_info` is not available in this build yet");
  EXPECT_EQ(interim.status().error_class, ErrorClass::Unsupported);
  EXPECT_EQ(interim.status().retry_policy, RetryPolicy::Never);
  EXPECT_EQ(interim.status().commit_outcome, CommitOutcomeStatus::NotStarted);

  // Takes a real refusal from the reader, so the expected message can be composed from its own
  // text behind the fixed prefix. An error of the not-built kind gets no such prefix.
  const auto malformed = command::read_command(R"({"type":"no_such_command"})");
  ASSERT_FALSE(malformed.has_value());
  const ExecutorError wire = ExecutorError::from(malformed.error());
  EXPECT_EQ(wire.code(), "invalid_argument.executor.wire_request");
  EXPECT_EQ(wire.message(), "malformed command request: " + malformed.error().message());
}

TEST(ExecutorErrorRendering, DocsUrlJoinsTheBaseWithOneSlash) {
  EXPECT_EQ(docs_url("https://docs.example.org", "a.b.c"), "https://docs.example.org/e/a.b.c");
  // All trailing slashes of the base are dropped before /e/ is added, so a configured base may end
  // in one or several.
  EXPECT_EQ(docs_url("https://docs.example.org///", "a.b.c"), "https://docs.example.org/e/a.b.c");
  EXPECT_FALSE(kBase.ends_with("/"));
  EXPECT_TRUE(kBase.starts_with("https://"));
}

TEST(ExecutorErrorRendering, ReferenceIdsAreSequentialAndUnique) {
  const std::string first = render_status("invalid_argument.executor.limit", "a").status().reference_id;
  const std::string second = render_status("invalid_argument.executor.limit", "b").status().reference_id;
  // 25 characters are the 10 of err_local_, 8 hex digits, an underscore and a counter padded to 6
  // digits. The first 19 are the prefix, which both ids share.
  ASSERT_EQ(first.size(), 25u) << first;
  ASSERT_EQ(second.size(), 25u) << second;
  EXPECT_EQ(first.substr(0, 19), second.substr(0, 19));
  EXPECT_TRUE(first.starts_with("err_local_"));
  EXPECT_EQ(first[18], '_');
  // Expects consecutive numbers, so nothing else may draw an id from the same source between the
  // two calls.
  EXPECT_EQ(std::stoull(second.substr(19)), std::stoull(first.substr(19)) + 1);

  const std::string prefix = reference_id_prefix_now();
  ASSERT_EQ(prefix.size(), 19u);
  // The search starts after err_local_ at index 10. Its first character that is not a hex digit
  // must be the underscore at index 18, which proves eight hex digits between them.
  EXPECT_EQ(prefix.find_first_not_of("0123456789abcdef", 10), 18u);

  SequentialErrorReferenceIdSource source("p_");
  EXPECT_EQ(source.next_reference_id(), "p_000001");
  EXPECT_EQ(source.next_reference_id(), "p_000002");

  // Sized up front, so the references taken by the threads stay valid. Each thread appends to its
  // own vector, which leaves the source as the one object they share.
  std::vector<std::vector<std::string>> drawn(4);
  {
    // The jthreads join when this block ends, so the vectors are complete and no longer written to
    // when they are read below.
    std::vector<std::jthread> threads;
    for (auto& ids : drawn) {
      threads.emplace_back([&ids, &source] {
        for (int i = 0; i < 2000; ++i) ids.push_back(source.next_reference_id());
      });
    }
  }
  std::set<std::string> unique;
  for (const auto& ids : drawn) unique.insert(ids.begin(), ids.end());
  // Four threads drawing 2000 ids each give 8000 distinct ones. Two were drawn before, so the
  // highest is number 8002; a lost update would show up as a repeated id.
  EXPECT_EQ(unique.size(), 8000u);
  EXPECT_TRUE(unique.contains("p_008002"));
}

TEST(ExecutorErrorRendering, CounterPastSixDigitsIsNotCut) {
  // Uses a source of its own, because a million draws from the one behind render_status() would
  // push its ids past the 25 characters that other tests expect.
  SequentialErrorReferenceIdSource source("x");
  std::string last;
  for (int i = 0; i < 1'000'000; ++i) last = source.next_reference_id();
  // Six digits are a minimum width: 999999 is followed by a seven-digit number, not by a wrap or a
  // cut that would repeat earlier ids.
  EXPECT_EQ(last, "x1000000");
}

TEST(ExecutorErrorFromEngine, CodeMessageDetailsAndHintsPassThrough) {
  CapturedLog log;
  const EngineError engine_error =
      EngineError::build("invalid_argument.engine.kv_key", "kv key is empty", {ErrorDetail::make("field", "key")},
                         {"Pass a non-empty key."});
  const ExecutorError error = ExecutorError::from(engine_error);
  const ErrorStatus& status = error.status();
  EXPECT_EQ(status.code, "invalid_argument.engine.kv_key");
  EXPECT_EQ(status.message, "kv key is empty");
  EXPECT_EQ(status.details, (std::vector<ErrorDetail>{ErrorDetail::make("field", "key")}));
  EXPECT_EQ(status.hints, std::vector<std::string>{"Pass a non-empty key."});
  // Compares with the registry entry and not with literals, so an edit of the registry does not
  // break this test as long as the conversion still takes its facts from there.
  const auto entry = engine::diagnostics::error_code_registry_entry("invalid_argument.engine.kv_key");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(status.error_class, entry->error_class);
  EXPECT_EQ(status.retry_policy, entry->retry_policy);
  EXPECT_EQ(status.commit_outcome, entry->commit_outcome);
  EXPECT_EQ(status.suggested_fix, entry->suggested_fix);
  EXPECT_EQ(status.docs_url, expected_url("invalid_argument.engine.kv_key"));
  EXPECT_EQ(status.reference_id.size(), 25u);
  // This engine error carries no source, and without one nothing is logged.
  EXPECT_TRUE(log.events().empty());
}

// The chain is logged once; at error level only where stored data or the
// program is at fault, below the default sink's threshold for a refusal the
// caller receives whole.
TEST(ExecutorErrorFromEngine, SourceChainIsLoggedOnceAtTheLevelOfItsClass) {
  struct Case {
    std::string_view code;
    LogLevel level;
  };
  for (const Case& c : {Case{"unavailable.engine.persistence", LogLevel::Info},
                        Case{"invalid_argument.engine.persistence", LogLevel::Info},
                        Case{"failed_precondition.engine.writer_lock", LogLevel::Info},
                        Case{"corruption.engine.persistence_recovery", LogLevel::Error}}) {
    SCOPED_TRACE(c.code);
    // A new capture for each case, so the count of one below covers this error alone.
    CapturedLog log;
    auto inner = std::make_shared<const ChainedError>("disk unplugged", nullptr);
    // The outer link is the one given to the engine error. The log joins the chain from the
    // outside in, giving "write failed; caused by: disk unplugged".
    auto outer = std::make_shared<const ChainedError>("write failed", inner);
    const EngineError engine_error = EngineError::build(c.code, "persistence failed", {}, {}, outer);
    const ExecutorError error = ExecutorError::from(engine_error);
    // Has to stop the test on failure, since the next line takes the first event by index.
    ASSERT_EQ(log.events().size(), 1u);
    const LogEvent& event = log.events()[0];
    EXPECT_EQ(event.level, c.level);
    EXPECT_EQ(event.target, "morvex_executor::error");
    EXPECT_EQ(event.message, "engine error crossed the executor boundary");
    // Fields are compared in order. The reference id is the one in the returned status, which lets
    // a caller's report be matched with the log line.
    EXPECT_EQ(event.fields, (std::vector<LogField>{{"reference_id", error.status().reference_id},
                                                   {"code", std::string(c.code)},
                                                   {"source", "write failed; caused by: disk unplugged"}}));
  }
}

// Wherever a message quotes input bytes (a path, a column name, a remote
// body) and whichever road the error takes, the status's JSON, its text
// form and the log line of its source are UTF-8 and keep their code; a byte
// that is not UTF-8 reads back as the text \xhh, well-formed text as it is.
TEST(ExecutorErrorText, BytesThatAreNotUtf8LeaveEscapedOnEveryRoad) {
  struct Case {
    std::string_view what;
    ExecutorError error;
    std::string_view code;
    std::string_view shown;
  };
  // Declared before the table because the engine error in it logs while it is being constructed.
  CapturedLog log;
  auto source = std::make_shared<const ChainedError>("open /d/\xff.csv failed", nullptr);
  // A C++ hex escape swallows every hex digit after it, so each raw byte here is followed by a
  // character that is not one. The bytes e2 82 ac are a valid euro sign and stay as they are,
  // while ed a0 80 encodes a surrogate, which UTF-8 forbids, and comes out as three escapes.
  const Case cases[] = {
      {"a column name", render_status("invalid_argument.executor.arrow_key_column",
                                      "no key column found; available columns: k\xfe (Int64)"),
       "invalid_argument.executor.arrow_key_column", "k\\xfe (Int64)"},
      {"a path", render_status("unavailable.executor.arrow_io", "failed to open /data/caf\xc3.csv"),
       "unavailable.executor.arrow_io", "/data/caf\\xc3.csv"},
      {"a hub's body", render_status("unavailable.executor.hub_transport", "hub said: \xfe\xff\xe2\x82\xac"),
       "unavailable.executor.hub_transport", "\\xfe\\xff\xe2\x82\xac"},
      {"an engine error", ExecutorError::from(EngineError::build("unavailable.engine.persistence",
                                                                 "bad name \x80", {}, {}, source)),
       "unavailable.engine.persistence", "bad name \\x80"},
      {"a received status", ExecutorError::from_status(render_status("unavailable.executor.hub_transport",
                                                                     "provider: \xed\xa0\x80").into_status()),
       "unavailable.executor.hub_transport", "provider: \\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = c.error.status().serialize();
    // With exceptions turned off, a failed parse returns a discarded value, which is not an object
    // and so fails the next check.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);  // refuses what is not UTF-8
    ASSERT_TRUE(parsed.is_object()) << text;
    EXPECT_EQ(parsed["code"], c.code);
    EXPECT_NE(parsed["message"].get<std::string>().find(c.shown), std::string::npos)
        << parsed["message"].get<std::string>();
    EXPECT_EQ(parsed["message"].get<std::string>(), core::utf8_escaped(c.error.status().message));
    EXPECT_TRUE(core::is_well_formed_utf8(c.error.to_string())) << c.error.to_string();
    EXPECT_EQ(c.error.to_string(), std::string(c.code) + ": " + parsed["message"].get<std::string>());
  }
  // One event in total: of the five errors just the engine one has a source. Its text is escaped
  // as well, and source is the last field.
  ASSERT_EQ(log.events().size(), 1u);
  EXPECT_EQ(log.events()[0].fields.back(), (LogField{"source", "open /d/\\xff.csv failed"}));
}

TEST(ExecutorErrorFromEngine, UnregisteredEngineCodeBecomesTheFallback) {
  // The registry check also applies to codes that come from the engine, with the same fallback and
  // the same detail.
  const ExecutorError error = ExecutorError::from(EngineError::build("invalid_argument.engine.no_such", "m"));
  EXPECT_EQ(error.code(), kUnregisteredCode);
  EXPECT_EQ(error.status().details,
            (std::vector<ErrorDetail>{ErrorDetail::make("unregistered_code", "invalid_argument.engine.no_such")}));
}

// Class, retry policy, commit outcome and fix are chosen to differ from the registry's entry for
// invalid_argument.executor.limit, so a test can tell a corrected field from one that was merely
// copied.
ErrorStatus received(std::string_view code, std::string docs_url) {
  ErrorStatus status;
  status.error_class = ErrorClass::Io;
  status.code = std::string(code);
  status.retry_policy = RetryPolicy::SameRequest;
  status.commit_outcome = CommitOutcomeStatus::MaybeCommitted;
  status.message = "limit must be positive";
  status.suggested_fix = "something else";
  status.docs_url = std::move(docs_url);
  status.reference_id = "err_remote_00000001_000042";
  status.trace_id = "trace-7";
  status.hints = {"h"};
  return status;
}

TEST(ExecutorErrorFromStatus, LocalRegistryCorrectsTheReceivedFacts) {
  // Io, SameRequest and MaybeCommitted give way to InvalidArgument, Never and NotStarted, and the
  // fix text is replaced. What belongs to this one occurrence (message, reference id, trace id and
  // hints) is kept.
  const ExecutorError error =
      ExecutorError::from_status(received("invalid_argument.executor.limit", "https://remote.example/e/x"));
  const ErrorStatus& status = error.status();
  EXPECT_EQ(status.error_class, ErrorClass::InvalidArgument);
  EXPECT_EQ(status.retry_policy, RetryPolicy::Never);
  EXPECT_FALSE(status.retryable());
  EXPECT_EQ(status.commit_outcome, CommitOutcomeStatus::NotStarted);
  EXPECT_EQ(status.suggested_fix, "Use a positive limit within the documented maximum.");
  EXPECT_EQ(status.reference_id, "err_remote_00000001_000042");
  EXPECT_EQ(status.message, "limit must be positive");
  EXPECT_EQ(status.trace_id, std::optional<std::string>("trace-7"));
  EXPECT_EQ(status.hints, std::vector<std::string>{"h"});
}

TEST(ExecutorErrorFromStatus, DocsUrlIsKeptCompletedOrRebuilt) {
  const std::string code = "invalid_argument.executor.limit";
  struct Case {
    std::string received;
    std::string expected;
  };
  // A fragment and trailing slashes are ignored. What then ends in /e/ plus this code is kept, and
  // what ends in /e gets the code added: .../docs/e//#frag becomes .../docs/e and then .../docs/e/
  // plus the code. Anything else, such as another code, another path segment or a bare code, is
  // rebuilt from the local base.
  const Case cases[] = {
      {"https://r.example/docs/e/" + code + "#retry", "https://r.example/docs/e/" + code},
      {"https://r.example/docs/e/" + code + "/", "https://r.example/docs/e/" + code},
      {"https://r.example/docs/e/", "https://r.example/docs/e/" + code},
      {"https://r.example/docs/e", "https://r.example/docs/e/" + code},
      {"https://r.example/docs/e//#frag", "https://r.example/docs/e/" + code},
      {"", expected_url(code)},
      {"https://r.example/docs/e/invalid_argument.executor.vector_limit", expected_url(code)},
      {"https://r.example/docs/x/" + code, expected_url(code)},
      {code, expected_url(code)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExecutorError::from_status(received(code, c.received)).status().docs_url, c.expected) << c.received;
  }
}

TEST(ExecutorErrorFromStatus, UnknownCodeBecomesTheFallbackAndKeepsItsReferenceId) {
  const ExecutorError error = ExecutorError::from_status(received("conflict.remote.new_thing", ""));
  EXPECT_EQ(error.code(), kUnregisteredCode);
  EXPECT_EQ(error.status().details,
            (std::vector<ErrorDetail>{ErrorDetail::make("unregistered_code", "conflict.remote.new_thing")}));
  // The remote id survives the change of code, so the error can still be traced to the side that
  // issued it; the docs URL points to the fallback code.
  EXPECT_EQ(error.status().reference_id, "err_remote_00000001_000042");
  EXPECT_EQ(error.status().docs_url, expected_url(kUnregisteredCode));
}

TEST(ExecutorErrorFromInference, AvailabilityDetailsInKeyOrderWithTheCollectionReplaced) {
  // Designated initializers have to follow the declaration order of the struct, whereas the
  // resulting details are sorted by key. The two empty optionals produce no detail at all.
  InferenceErrorReport report{"inference.missing_model", "model `bge-small` is not downloaded",
                              AvailabilityDetails{.model = "bge-small",
                                                  .provider = "local",
                                                  .availability = "missing",
                                                  .pull_spec = "bge-small:q8",
                                                  .size_bytes = 133'000'000,
                                                  .key_env_var = std::nullopt,
                                                  .config_key = std::nullopt,
                                                  .collection = "old"}};
  const ExecutorError error = ExecutorError::from_inference(report, "docs");
  EXPECT_EQ(error.code(), "inference.missing_model");
  EXPECT_EQ(error.message(), "model `bge-small` is not downloaded");
  EXPECT_EQ(error.status().error_class, ErrorClass::FailedPrecondition);
  EXPECT_EQ(error.status().details, (std::vector<ErrorDetail>{
                                        ErrorDetail::make("availability", "missing"),
                                        ErrorDetail::make("collection", "docs"),
                                        ErrorDetail::make("model", "bge-small"),
                                        ErrorDetail::make("provider", "local"),
                                        ErrorDetail::make("pull_spec", "bge-small:q8"),
                                        ErrorDetail::make("size_bytes", "133000000"),
                                    }));
  EXPECT_TRUE(error.status().hints.empty());

  // The collection passed by the caller is added even when the report has none, so it lands at
  // index 1 both times. Without either, five details remain and model moves up to that index.
  report.availability->collection.reset();
  // Takes a copy of the vector, so it does not depend on the temporary error, which is gone after
  // this statement.
  const auto named = ExecutorError::from_inference(report, "docs").status().details;
  EXPECT_EQ(named[1], ErrorDetail::make("collection", "docs"));
  const auto unnamed = ExecutorError::from(report).status().details;
  EXPECT_EQ(unnamed.size(), 5u);
  EXPECT_EQ(unnamed[1], ErrorDetail::make("model", "bge-small"));

  // A report without availability details yields none, and whether it may be retried follows from
  // its code.
  const auto plain = ExecutorError::from(InferenceErrorReport{"inference.provider_timeout", "timed out", {}});
  EXPECT_TRUE(plain.status().details.empty());
  EXPECT_TRUE(plain.status().retryable());
}

}  // namespace
}  // namespace morvex::executor::error
