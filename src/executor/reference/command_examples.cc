#include "executor/reference/command_examples.h"

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "executor/command/command.h"
#include "executor/error/error_registry.h"
#include "executor/executor.h"
#include "executor/ipc/json_integer_guard.h"

namespace morvex::executor::reference {

namespace json = core::json;
using json::JsonContent;

namespace {

JsonContent error_record(const error::ExecutorError& failure) {
  return JsonContent::map({{"code", JsonContent::string(std::string(failure.code()))},
                           {"retryable", JsonContent::boolean(error::is_retryable(failure.status().retry_policy))},
                           {"message", JsonContent::string(std::string(failure.message()))}});
}

// What the Python handle does with one command text: the screen, the reader,
// then the executor.
Result<void, std::string> run_step(executor::Executor& executor, ExampleStep& step) {
  const std::string text = compact_text(step.request);
  step.answer.reset();
  step.error.reset();
  if (auto guarded = ipc::guard_command_text(text); !guarded) {
    step.error = error_record(guarded.error());
    return {};
  }
  auto command = command::Command::deserialize(text);
  if (!command) {
    if (command.error().kind() != command::CommandReadErrorKind::command_not_built) {
      return std::unexpected("the request does not read: " + command.error().message());
    }
    step.error = error_record(error::ExecutorError::from(command.error()));
    return {};
  }
  auto output = executor.execute(std::move(*command));
  if (!output) {
    step.error = error_record(output.error());
    return {};
  }
  auto answer = json::parse_content(output->to_text());
  if (!answer) return std::unexpected("the answer does not parse: " + answer.error().message());
  step.answer = std::move(*answer);
  return {};
}

}  // namespace

std::string ExampleStep::tag() const {
  const JsonContent* type = find_member(request, "type");
  if (type != nullptr && type->kind == JsonContent::Kind::string) return type->text;
  if (request.kind == JsonContent::Kind::sequence && !request.items.empty() &&
      request.items.front().kind == JsonContent::Kind::string) {
    return request.items.front().text;
  }
  return {};
}

const JsonContent* find_member(const JsonContent& object, std::string_view name) {
  if (object.kind != JsonContent::Kind::map) return nullptr;
  for (const json::JsonEntry& entry : object.entries) {
    if (entry.key == name) return &entry.value;
  }
  return nullptr;
}

std::string member_text(const JsonContent& object, std::string_view name) {
  const JsonContent* value = find_member(object, name);
  return value != nullptr && value->kind == JsonContent::Kind::string ? value->text : std::string();
}

std::string compact_text(const JsonContent& value) {
  std::string text;
  json::JsonWriter writer(text);
  writer.content(value);
  return text;
}

Result<std::vector<ExampleLine>, std::string> read_example_lines(std::string_view text) {
  std::vector<ExampleLine> lines;
  size_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.front() == '#') {
      lines.push_back(ExampleLine{std::string(line), {}});
      continue;
    }
    auto content = json::parse_content(line);
    if (!content) return std::unexpected(where + content.error().message());
    const JsonContent* request = find_member(*content, "request");
    if (request == nullptr) return std::unexpected(where + "a step needs a `request`");
    ExampleStep step{*request, std::nullopt, std::nullopt};
    if (const JsonContent* answer = find_member(*content, "answer")) step.answer = *answer;
    if (const JsonContent* failure = find_member(*content, "error")) step.error = *failure;
    if (step.tag().empty()) return std::unexpected(where + "the request names no command");
    lines.push_back(ExampleLine{std::nullopt, std::move(step)});
  }
  return lines;
}

std::string write_example_lines(const std::vector<ExampleLine>& lines) {
  std::string text;
  for (const ExampleLine& line : lines) {
    if (line.heading) {
      text += *line.heading;
    } else {
      std::vector<json::JsonEntry> entries{{"request", line.step.request}};
      if (line.step.answer) entries.push_back({"answer", *line.step.answer});
      if (line.step.error) entries.push_back({"error", *line.step.error});
      text += compact_text(JsonContent::map(std::move(entries)));
    }
    text += '\n';
  }
  return text;
}

Result<std::vector<ExampleLine>, std::string> record_example_answers(std::vector<ExampleLine> lines) {
  auto executor = executor::Executor::open_cache();
  if (!executor) return std::unexpected("the in-memory database does not open: " + executor.error().to_string());
  size_t number = 0;
  for (ExampleLine& line : lines) {
    ++number;
    if (line.heading) continue;
    auto ran = run_step(*executor, line.step);
    if (!ran) return std::unexpected("step " + std::to_string(number) + " (" + line.step.tag() + "): " + ran.error());
  }
  auto closed = executor->close();
  if (!closed) return std::unexpected("the in-memory database does not close: " + closed.error().to_string());
  return lines;
}

}  // namespace morvex::executor::reference
