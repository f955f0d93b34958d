// The example requests of the command reference and the answers they got,
// kept in docs/command_examples.jsonl, one example a line. Every example is
// whole in itself: it runs in a new in-memory database of its own, in a new
// working directory, where its `given` requests run first (their answers
// are not kept) and then its request, whose answer is recorded. So a reader
// who runs an example's lines in a new database sees the answer the page
// prints, whatever other example ran before.
//
// A line is `{"note": text, "given": [<command>...], "request": <command>,
// "answer": <result envelope>}` or the same with `"error": {"code",
// "retryable", "message"}` in place of the answer; `note` and `given` may be
// left out. A line starting with `#` is a heading for the reader of the file
// and is kept as it stands. The answers are recorded by running the requests
// (the reference tool's --record), never written by hand.
//
// A request may take a value from the answer of one of its given requests,
// one the run cannot know before (a commit's wall clock, say): the string
// `"$2.data.commit.committed_at"` stands for the member `committed_at` of
// `commit` of `data` in given request 2's answer (a number picks a list
// item). The file and the page keep the reference as written.
//
// Text that differs from host to host (the origin of a loopback server the
// examples talk to) is kept in the file as a fixed stand-in: each run puts
// the real text in place of the stand-in in every request and the stand-in
// back in every answer.
//
// API:
//   ExampleLine{heading | step}          one line of the file
//   read_example_lines(text)             the lines, or which line does not read and why
//   write_example_lines(lines)           the file's text
//   ExampleRun{scratch, stand_ins}       where the examples run and what they stand in for
//   record_example_answers(lines, run)   each example run in a new database, in page order (by the
//                                        command table, then file order), its answer or error replaced
//   is_answer_reference(text)            whether a text stands for a value of a given answer
//   compact_text(value) / find_member(object, name) / member_text(object, name)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/result.h"

namespace morvex::executor::reference {

struct ExampleStep {
  // One sentence on what the example shows, printed above it.
  std::optional<std::string> note;
  // Requests run before `request` in the example's new database.
  std::vector<core::json::JsonContent> given;
  core::json::JsonContent request;
  // Exactly one of the two holds after recording.
  std::optional<core::json::JsonContent> answer;
  std::optional<core::json::JsonContent> error;

  // The command tag the request names, or empty.
  std::string tag() const;
};

struct ExampleLine {
  std::optional<std::string> heading;  // the whole line, `#` included
  ExampleStep step;
  size_t line_number = 0;  // in the file, from 1
};

// A text the file holds in place of one that differs from run to run.
struct StandIn {
  std::string shown;  // as the file and the page hold it
  std::string real;   // as this run has it
};

struct ExampleRun {
  // Each example gets a new directory below this one as its working
  // directory; the directory is left in place for the caller to remove.
  std::filesystem::path scratch;
  std::vector<StandIn> stand_ins;
};

Result<std::vector<ExampleLine>, std::string> read_example_lines(std::string_view text);
std::string write_example_lines(const std::vector<ExampleLine>& lines);
Result<std::vector<ExampleLine>, std::string> record_example_answers(std::vector<ExampleLine> lines,
                                                                     const ExampleRun& run);

// Whether a string is a reference to a given request's answer.
bool is_answer_reference(std::string_view text);

// The compact text of a JSON value, members in the order held.
std::string compact_text(const core::json::JsonContent& value);
// The first member of an object by that name, or nullptr.
const core::json::JsonContent* find_member(const core::json::JsonContent& object, std::string_view name);
// The text of a string member, or empty.
std::string member_text(const core::json::JsonContent& object, std::string_view name);

}  // namespace morvex::executor::reference
