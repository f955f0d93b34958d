// The example requests of the command reference and the answers they got,
// kept in docs/command_examples.jsonl: one step a line, run in file order
// against one in-memory database, so a later step sees what an earlier one
// wrote. A line is `{"request": <command>, "answer": <result envelope>}` or
// `{"request": <command>, "error": {"code", "retryable", "message"}}`; a line
// starting with `#` is a heading for the reader of the file and is kept as
// it stands. The answers are recorded by running the requests (the
// reference tool's --record), never written by hand.
//
// API:
//   ExampleLine{heading | step}          one line of the file
//   read_example_lines(text)             the lines, or which line does not read and why
//   write_example_lines(lines)           the file's text
//   record_example_answers(lines)        each step run in order, its answer or error replaced
//   compact_text(value) / find_member(object, name) / member_text(object, name)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/result.h"

namespace morvex::executor::reference {

struct ExampleStep {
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
};

Result<std::vector<ExampleLine>, std::string> read_example_lines(std::string_view text);
std::string write_example_lines(const std::vector<ExampleLine>& lines);
Result<std::vector<ExampleLine>, std::string> record_example_answers(std::vector<ExampleLine> lines);

// The compact text of a JSON value, members in the order held.
std::string compact_text(const core::json::JsonContent& value);
// The first member of an object by that name, or nullptr.
const core::json::JsonContent* find_member(const core::json::JsonContent& object, std::string_view name);
// The text of a string member, or empty.
std::string member_text(const core::json::JsonContent& object, std::string_view name);

}  // namespace morvex::executor::reference
