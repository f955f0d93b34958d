// The reference's examples as the generator runs them: each in a new
// in-memory database and working directory of its own, so an answer that
// needs another example's writes is not the one recorded; given requests
// first, their answers at hand for the request's references; the stand-ins
// of host-dependent text put in and taken out.
#include "executor/reference/command_examples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/scoped_temp_dir.h"

namespace morvex::executor::reference {
namespace {

// Reads the example text and records its answers under the given run. A failure in either step is
// reported as a test failure with its error text and gives an empty list, so a caller must assert
// the size before it indexes into the result.
std::vector<ExampleLine> recorded_lines(const std::string& file, const ExampleRun& run) {
  auto lines = read_example_lines(file);
  EXPECT_TRUE(lines.has_value()) << (lines ? std::string() : lines.error());
  // EXPECT_TRUE reports and carries on, so this return is what keeps the dereference below from
  // touching a result that holds no lines.
  if (!lines) return {};
  auto recorded = record_example_answers(std::move(*lines), run);
  EXPECT_TRUE(recorded.has_value()) << (recorded ? std::string() : recorded.error());
  return recorded ? std::move(*recorded) : std::vector<ExampleLine>{};
}

// Reduces a recorded line to one comparable string: the compact text of the answer's `data`, else
// the error's code, else `none` for a line with neither, such as a heading. An answer is taken to
// have a `data` member, since the found pointer is dereferenced unchecked.
std::string outcome_text(const ExampleLine& line) {
  if (line.step.answer) return compact_text(*find_member(*line.step.answer, "data"));
  return line.step.error ? member_text(*line.step.error, "code") : std::string("none");
}

// Isolation is shown by pairs: the same kv_exists request is false alone and true with a given
// kv_put, and an import cannot find the file that the example just above it exported. The import's
// error is itself a recorded outcome and does not stop the run.
TEST(CommandExamples, EachExampleRunsOnItsOwnWithOnlyWhatItIsGiven) {
  testing::ScopedTempDir scratch;
  const std::string file =
      "# KV\n"
      R"({"request":{"type":"kv_put","key":"YQ==","value":"MQ=="}})"
      "\n"
      R"({"request":{"type":"kv_exists","key":"YQ=="}})"
      "\n"
      R"({"given":[{"type":"kv_put","key":"YQ==","value":"MQ=="}],"request":{"type":"kv_exists","key":"YQ=="}})"
      "\n"
      R"({"given":[{"type":"kv_put","key":"YQ==","value":"MQ=="}],)"
      R"("request":{"type":"arrow_export","primitive":"kv","format":"jsonl","path":"a.jsonl"}})"
      "\n"
      R"({"request":{"type":"arrow_import","target":"kv","format":"jsonl","file_path":"a.jsonl"}})"
      "\n";
  const auto lines = recorded_lines(file, ExampleRun{scratch.path(), {}});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].heading);
  // The write of line 2 is not seen by line 3, which names nothing it needs.
  EXPECT_EQ(outcome_text(lines[2]), "false");
  EXPECT_EQ(outcome_text(lines[3]), "true");
  // Nor is the file the example before it wrote: each has its own directory.
  EXPECT_EQ(outcome_text(lines[5]), "invalid_argument.executor.arrow_input_missing");
  // Line numbers start at 1 and count the heading, so they match the text as an editor shows it.
  EXPECT_EQ(lines[5].line_number, 6u);
}

// A reference is `$`, the number of a given request counted from 1, then a dotted path into that
// request's answer. The first two examples put the same key twice with different values, so the
// value read back tells which commit the reference reached.
TEST(CommandExamples, ARequestTakesValuesFromItsGivenAnswers) {
  testing::ScopedTempDir scratch;
  const std::string file =
      R"({"given":[{"type":"kv_put","key":"YQ==","value":"MQ=="},{"type":"kv_put","key":"YQ==","value":"Mg=="}],)"
      R"("request":{"type":"kv_get","key":"YQ==","as_of":"$1.data.commit.version"}})"
      "\n"
      R"({"given":[{"type":"kv_put","key":"YQ==","value":"MQ=="},{"type":"kv_put","key":"YQ==","value":"Mg=="}],)"
      R"("request":{"type":"kv_get","key":"YQ==","as_of_time":"$2.data.commit.committed_at"}})"
      "\n"
      R"({"given":[{"type":"kv_batch_put","entries":[{"key":"Yg==","value":"MQ=="}]}],)"
      R"("request":{"type":"kv_get","key":"Yg==","as_of":"$1.data.items.0.commit.version"}})"
      "\n";
  const auto lines = recorded_lines(file, ExampleRun{scratch.path(), {}});
  ASSERT_EQ(lines.size(), 3u);
  // `$1` is the version of the first put, so the read returns the older value although a second
  // put follows it. The next example takes the commit time of `$2` and must see the newer one.
  EXPECT_EQ(member_text(*find_member(*find_member(*lines[0].step.answer, "data"), "value"), "value"), "MQ==");
  EXPECT_EQ(member_text(*find_member(*find_member(*lines[1].step.answer, "data"), "value"), "value"), "Mg==");
  // A number in the path picks an array element: `items.0` is the first entry of the batch's
  // answer, whose version is recent enough for the key to be found.
  EXPECT_TRUE(find_member(*find_member(*lines[2].step.answer, "data"), "found")->boolean_value);
  // The file keeps the reference as written.
  EXPECT_EQ(member_text(lines[0].step.request, "as_of"), "$1.data.commit.version");
}

// These faults end the whole recording with an error, unlike a request that runs and is refused,
// whose error is kept as its outcome.
TEST(CommandExamples, AnExampleThatCannotRunStopsTheRecordingWithItsLine) {
  struct Case {
    std::string line;
    std::string cause;
  };
  // In order: a given request that is refused, a reference with no given request to point at, a
  // path that the ping's answer lacks, and a misspelled member name.
  const Case cases[] = {
      {R"({"given":[{"type":"kv_get","key":""}],"request":{"type":"ping"}})", "given request 1 fails"},
      {R"({"request":{"type":"kv_get","key":"YQ==","as_of":"$1.data.commit.version"}})",
       "names no earlier given request"},
      {R"({"given":[{"type":"ping"}],"request":{"type":"kv_get","key":"YQ==","as_of":"$1.data.commit"}})",
       "the answer has no `$1.data.commit`"},
      {R"({"request":{"type":"kv_get","keyy":"YQ=="}})", "the request does not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testing::ScopedTempDir scratch;
    auto lines = read_example_lines("# x\n" + c.line + "\n");
    ASSERT_TRUE(lines.has_value()) << lines.error();
    auto recorded = record_example_answers(std::move(*lines), ExampleRun{scratch.path(), {}});
    ASSERT_FALSE(recorded.has_value());
    EXPECT_TRUE(recorded.error().starts_with("line 2 (")) << recorded.error();
    // Only a part of the message is matched, so its remaining words may change without breaking
    // the test.
    EXPECT_NE(recorded.error().find(c.cause), std::string::npos) << recorded.error();
  }
}

TEST(CommandExamples, StandInsGoInToRequestsAndBackIntoAnswers) {
  testing::ScopedTempDir scratch;
  const std::string file = R"({"request":{"type":"space_create","space":"<space>"}})"
                           "\n";
  const auto lines = recorded_lines(file, ExampleRun{scratch.path(), {{"<space>", "orders"}}});
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(lines[0].step.answer);
  EXPECT_EQ(member_text(*find_member(*lines[0].step.answer, "data"), "space"), "<space>");
}

// Writing what was read must give the same bytes, with the heading, the note and the order of
// members kept; otherwise rewriting the file would change lines that nobody edited.
TEST(CommandExamples, TheFileReadsBackAsWrittenAndRefusesWhatItDoesNotKnow) {
  const std::string file =
      "# heading\n"
      R"({"note":"why","given":[{"type":"ping"}],"request":{"type":"ping"},"answer":{"type":"pong","data":{}}})"
      "\n";
  auto lines = read_example_lines(file);
  ASSERT_TRUE(lines.has_value()) << lines.error();
  EXPECT_EQ(write_example_lines(*lines), file);
  for (const std::string bad :
       {R"({"request":{"type":"ping"},"answers":{}})", R"({"note":1,"request":{"type":"ping"}})",
        R"({"given":{},"request":{"type":"ping"}})", R"({"given":[]})", R"([1])"}) {
    SCOPED_TRACE(bad);
    auto refused = read_example_lines("\n" + bad + "\n");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("line 2: ")) << refused.error();
  }
}

}  // namespace
}  // namespace morvex::executor::reference
