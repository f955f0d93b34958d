#include "executor/reference/command_examples.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "executor/command/command.h"
#include "executor/command/command_kind.h"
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

// The search goes on behind the inserted text, so a replacement that holds the searched text is
// not replaced again: `a` to `aa` turns `aba` into `aabaa` and ends. An empty search text would
// match at every position without end, hence the early return.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// What the Python handle does with one command text: the screen, the reader,
// then the executor. The outcome is the answer or the error record, each as
// the file holds it (stand-ins in place of the run's own texts).
struct StepOutcome {
  std::optional<JsonContent> answer;
  std::optional<JsonContent> error;
};

// The result has two layers. The outer error means the example itself cannot be used and ends the
// recording; a refusal by the guard, the command or the executor comes back as a normal outcome
// with `error` set.
Result<StepOutcome, std::string> run_request(executor::Executor& executor, const JsonContent& request,
                                             const std::vector<StandIn>& stand_ins) {
  std::string text = compact_text(request);
  for (const StandIn& stand_in : stand_ins) text = replaced(std::move(text), stand_in.shown, stand_in.real);
  const auto shown = [&](std::string written) {
    for (const StandIn& stand_in : stand_ins) written = replaced(std::move(written), stand_in.real, stand_in.shown);
    return written;
  };
  const auto refused = [&](const error::ExecutorError& failure) -> Result<StepOutcome, std::string> {
    auto record = json::parse_content(shown(compact_text(error_record(failure))));
    if (!record) return std::unexpected("the error does not parse: " + record.error().message());
    return StepOutcome{std::nullopt, std::move(*record)};
  };
  if (auto guarded = ipc::guard_command_text(text); !guarded) return refused(guarded.error());
  auto command = command::Command::deserialize(text);
  if (!command) {
    // Of the read errors, command_not_built alone becomes a recorded error; any other kind ends
    // the recording.
    if (command.error().kind() != command::CommandReadErrorKind::command_not_built) {
      return std::unexpected("the request does not read: " + command.error().message());
    }
    return refused(error::ExecutorError::from(command.error()));
  }
  auto output = executor.execute(std::move(*command));
  if (!output) return refused(output.error());
  auto answer = json::parse_content(shown(output->to_text()));
  if (!answer) return std::unexpected("the answer does not parse: " + answer.error().message());
  return StepOutcome{std::move(*answer), std::nullopt};
}

// The value a reference names: `$N.` followed by the members (or, as
// numbers, the items) of given request N's answer.
Result<JsonContent, std::string> referenced(std::string_view reference, const std::vector<JsonContent>& answers) {
  const size_t dot = reference.find('.');
  size_t number = 0;
  for (const char c : reference.substr(1, dot == std::string_view::npos ? std::string_view::npos : dot - 1)) {
    // The bound is tested before the next digit is added, so number stays below 10010 and cannot
    // overflow however many digits follow.
    if (c < '0' || c > '9' || number > 1000)
      return std::unexpected("`" + std::string(reference) + "` names no given request");
    number = number * 10 + static_cast<size_t>(c - '0');
  }
  // Requests are numbered from 1, and only answers already got can be named: while given request 2
  // runs, answers holds one entry, so `$1.` is accepted and `$2.` is refused.
  if (number == 0 || number > answers.size() || dot == std::string_view::npos) {
    return std::unexpected("`" + std::string(reference) + "` names no earlier given request");
  }
  const JsonContent* value = &answers[number - 1];
  // For `$2.data.items.0` the walk starts at answers[1] and steps to `data`, to `items` and to
  // item 0. A step that finds nothing sets value to nullptr, which ends the loop.
  for (std::string_view path = reference.substr(dot + 1); value != nullptr;) {
    const size_t next = path.find('.');
    const std::string_view part = path.substr(0, next);
    size_t index = 0;
    const auto [end, failed] = std::from_chars(part.data(), part.data() + part.size(), index);
    // A part that reads as a number from end to end is taken as a list index, so an object member
    // named `0` cannot be reached; `0a` is looked up as a member name.
    if (!part.empty() && failed == std::errc() && end == part.data() + part.size()) {
      value =
          value->kind == JsonContent::Kind::sequence && index < value->items.size() ? &value->items[index] : nullptr;
    } else {
      value = find_member(*value, part);
    }
    if (next == std::string_view::npos) break;
    path.remove_prefix(next + 1);
  }
  if (value == nullptr) return std::unexpected("the answer has no `" + std::string(reference) + "`");
  return *value;
}

// The request with every reference to an earlier answer put in its place.
Result<JsonContent, std::string> resolved(JsonContent request, const std::vector<JsonContent>& answers) {
  // Only a string that is a reference as a whole is replaced, and by a value of whatever kind the
  // answer holds, so a number stays a number. The value put in is not searched for references
  // again.
  if (request.kind == JsonContent::Kind::string && is_answer_reference(request.text)) {
    return referenced(request.text, answers);
  }
  for (JsonContent& item : request.items) {
    MORVEX_ASSIGN_OR_RETURN(item, resolved(std::move(item), answers));
  }
  for (json::JsonEntry& entry : request.entries) {
    MORVEX_ASSIGN_OR_RETURN(entry.value, resolved(std::move(entry.value), answers));
  }
  return request;
}

// One example in a new database: its given requests, each of which must
// answer, then its request.
Result<void, std::string> run_example(ExampleStep& step, const ExampleRun& run) {
  auto executor = executor::Executor::open_cache();
  if (!executor) return std::unexpected("the in-memory database does not open: " + executor.error().to_string());
  // A failure is kept here instead of being returned at once, so that the executor is still closed
  // below.
  Result<void, std::string> ran;
  std::vector<JsonContent> answers;
  const auto run_resolved = [&](const JsonContent& request) -> Result<StepOutcome, std::string> {
    MORVEX_ASSIGN_OR_RETURN(JsonContent sent, resolved(request, answers));
    return run_request(*executor, sent, run.stand_ins);
  };
  for (size_t at = 0; at < step.given.size() && ran; ++at) {
    auto given = run_resolved(step.given[at]);
    if (!given) {
      ran = std::unexpected("given request " + std::to_string(at + 1) + ": " + given.error());
    } else if (given->error) {
      ran = std::unexpected("given request " + std::to_string(at + 1) + " fails: " + compact_text(*given->error));
    } else {
      answers.push_back(std::move(*given->answer));
    }
  }
  if (ran) {
    auto outcome = run_resolved(step.request);
    if (!outcome) {
      ran = std::unexpected(outcome.error());
    } else {
      // Both are assigned, so an error left from an earlier recording goes away when the request
      // now answers, and the other way round.
      step.answer = std::move(outcome->answer);
      step.error = std::move(outcome->error);
    }
  }
  auto closed = executor->close();
  // A failure of the requests wins over a failure to close, as it is the earlier one.
  if (ran && !closed) return std::unexpected("the in-memory database does not close: " + closed.error().to_string());
  return ran;
}

// The examples in the order the page shows them: by their command's place
// in the command table, each command's in file order. An example of a tag
// the table does not have comes last, for the outcome check to name.
std::vector<size_t> page_order(const std::vector<ExampleLine>& lines) {
  std::map<std::string, size_t> place;
  // place.size() is read before the insert, so the tags get 0, 1, 2 and so on in table order.
  for (const std::string_view tag : command::command_tags()) place.emplace(std::string(tag), place.size());
  std::vector<size_t> order;
  for (size_t at = 0; at < lines.size(); ++at) {
    // The order holds indexes into lines; headings have no request to run and stay out.
    if (!lines[at].heading) order.push_back(at);
  }
  const auto place_of = [&](size_t at) {
    // A tag outside the table gets the table's size, one past the last place. With a table of `a`,
    // `b`, examples tagged `b`, `x`, `a`, `b` give the order 2, 0, 3, 1; the stable sort keeps the
    // two `b` in file order.
    auto found = place.find(lines[at].step.tag());
    return found == place.end() ? place.size() : found->second;
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return place_of(a) < place_of(b); });
  return order;
}

}  // namespace

// Looks only at the first two characters and for a dot somewhere, so `$12x.y` passes here and is
// refused later by referenced, with a message.
bool is_answer_reference(std::string_view text) {
  return text.size() > 2 && text[0] == '$' && text[1] >= '1' && text[1] <= '9' &&
         text.find('.') != std::string_view::npos;
}

// A command is written either as an object with a `type` string or as a list whose first item is
// its name; the object form is tried first. read_example_lines refuses a request that has neither.
std::string ExampleStep::tag() const {
  const JsonContent* type = find_member(request, "type");
  if (type != nullptr && type->kind == JsonContent::Kind::string) return type->text;
  if (request.kind == JsonContent::Kind::sequence && !request.items.empty() &&
      request.items.front().kind == JsonContent::Kind::string) {
    return request.items.front().text;
  }
  return {};
}

// The pointer leads into the object and is good only while the object is neither changed nor
// destroyed. A value that is not an object gives nullptr, so callers can look up a name without
// testing the kind first.
const JsonContent* find_member(const JsonContent& object, std::string_view name) {
  if (object.kind != JsonContent::Kind::map) return nullptr;
  for (const json::JsonEntry& entry : object.entries) {
    if (entry.key == name) return &entry.value;
  }
  return nullptr;
}

// A missing member, a member of another kind and an empty text cannot be told apart by the result.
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
    // Blank lines are counted though they are not kept, so a message names the line as it stands
    // in the text.
    ++number;
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (line.front() == '#') {
      lines.push_back(ExampleLine{std::string(line), {}, number});
      continue;
    }
    auto content = json::parse_content(line);
    if (!content) return std::unexpected(where + content.error().message());
    if (content->kind != JsonContent::Kind::map) return std::unexpected(where + "an example is an object");
    // An unknown member is refused rather than skipped: write_example_lines puts out these five
    // names only and would drop it silently.
    for (const json::JsonEntry& entry : content->entries) {
      if (entry.key != "note" && entry.key != "given" && entry.key != "request" && entry.key != "answer" &&
          entry.key != "error") {
        return std::unexpected(where + "an example has no member `" + entry.key + "`");
      }
    }
    const JsonContent* request = find_member(*content, "request");
    if (request == nullptr) return std::unexpected(where + "an example needs a `request`");
    // The request is copied because find_member points into content, which ends with this pass of
    // the loop.
    ExampleStep step{std::nullopt, {}, *request, std::nullopt, std::nullopt};
    if (const JsonContent* note = find_member(*content, "note")) {
      if (note->kind != JsonContent::Kind::string) return std::unexpected(where + "`note` is a text");
      step.note = note->text;
    }
    if (const JsonContent* given = find_member(*content, "given")) {
      if (given->kind != JsonContent::Kind::sequence) return std::unexpected(where + "`given` is a list of requests");
      step.given = given->items;
    }
    if (const JsonContent* answer = find_member(*content, "answer")) step.answer = *answer;
    if (const JsonContent* failure = find_member(*content, "error")) step.error = *failure;
    if (step.tag().empty()) return std::unexpected(where + "the request names no command");
    lines.push_back(ExampleLine{std::nullopt, std::move(step), number});
  }
  return lines;
}

// Members come out in one fixed order, whatever order they were read in, and an empty `given` is
// left out.
std::string write_example_lines(const std::vector<ExampleLine>& lines) {
  std::string text;
  for (const ExampleLine& line : lines) {
    if (line.heading) {
      text += *line.heading;
    } else {
      std::vector<json::JsonEntry> entries;
      if (line.step.note) entries.push_back({"note", JsonContent::string(*line.step.note)});
      if (!line.step.given.empty()) entries.push_back({"given", JsonContent::sequence(line.step.given)});
      entries.push_back({"request", line.step.request});
      if (line.step.answer) entries.push_back({"answer", *line.step.answer});
      if (line.step.error) entries.push_back({"error", *line.step.error});
      text += compact_text(JsonContent::map(std::move(entries)));
    }
    text += '\n';
  }
  return text;
}

// Works on its own copy of the lines, so a failure gives the caller a message and no half-recorded
// list. The working directory belongs to the whole process: while an example runs, relative paths
// used elsewhere in the process are resolved in that example's directory too.
Result<std::vector<ExampleLine>, std::string> record_example_answers(std::vector<ExampleLine> lines,
                                                                     const ExampleRun& run) {
  namespace fs = std::filesystem;
  std::error_code failed;
  const fs::path home = fs::current_path(failed);
  if (failed) return std::unexpected("no working directory: " + failed.message());
  for (const size_t at : page_order(lines)) {
    ExampleLine& line = lines[at];
    const std::string where = "line " + std::to_string(line.line_number) + " (" + line.step.tag() + "): ";
    // Line numbers differ between the lines of one file, so no two of its examples share a
    // directory.
    const fs::path directory = run.scratch / ("line-" + std::to_string(line.line_number));
    fs::create_directories(directory, failed);
    if (!failed) fs::current_path(directory, failed);
    if (failed) return std::unexpected(where + "cannot enter " + directory.string() + ": " + failed.message());
    auto ran = run_example(line.step, run);
    // Goes back before either result is looked at, so a failed example does not leave the process
    // in its directory, and a relative scratch path is resolved from home again for the next
    // example.
    fs::current_path(home, failed);
    if (!ran) return std::unexpected(where + ran.error());
    if (failed) return std::unexpected(where + "cannot go back to " + home.string() + ": " + failed.message());
  }
  return lines;
}

}  // namespace morvex::executor::reference
