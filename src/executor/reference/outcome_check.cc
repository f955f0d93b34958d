/*
 * Compares what the example steps recorded with what the dispatch tables promise, and separately
 * checks that the codes in those tables are registered. Both checks return messages, and an empty
 * list means that no mismatch was found. The first sees only the outcomes the examples reached, so
 * a row's unused codes pass unnoticed there; the second walks the tables themselves and needs no
 * examples.
 */
#include "executor/reference/outcome_check.h"

#include <set>
#include <string_view>

#include "executor/command/command_kind.h"
#include "executor/dispatch_outcomes.h"
#include "executor/error/error_codes.h"
#include "executor/error/error_registry.h"
#include "executor/output/output_kind.h"

namespace morvex::executor::reference {

namespace {

// Refusals that come before any handler: the command-text screen and a
// command this build does not read.
constexpr std::string_view kBeforeDispatch[] = {executor_codes::kInvalidArgumentJsonNumber,
                                                executor_codes::kInvalidArgumentJsonStringTooLarge,
                                                error::kCommandNotBuiltCode};

// These codes can meet a command before its handler runs, so they are accepted for each known
// command without being listed in its row.
bool before_dispatch(std::string_view code) {
  for (const std::string_view early : kBeforeDispatch) {
    if (code == early) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> outcome_mismatches(const std::vector<ExampleLine>& lines) {
  std::vector<std::string> found;
  for (const ExampleLine& line : lines) {
    if (line.heading) continue;
    const std::string tag = line.step.tag();
    const auto kind = command::find_command_kind(tag);
    // Without a kind there is no row to compare with, so an unknown tag is reported and the step
    // ends there.
    if (!kind) {
      found.push_back("example of `" + tag + "`: no such command");
      continue;
    }
    // An answer is looked at first, and an error only when there is no answer; a step with neither
    // adds no message.
    if (line.step.answer) {
      const std::string answered = member_text(*line.step.answer, "type");
      const std::string_view listed = output::output_tag(executor::command_result_kind(*kind));
      if (answered != listed) {
        found.push_back("`" + tag + "` answered `" + answered + "`; its dispatch row says `" + std::string(listed) +
                        "`");
      }
    } else if (line.step.error) {
      const std::string code = member_text(*line.step.error, "code");
      if (!before_dispatch(code) && !executor::command_may_fail_with(*kind, code)) {
        found.push_back("`" + tag + "` failed with `" + code + "`, which its dispatch row does not list");
      }
    }
  }
  return found;
}

std::vector<std::string> unregistered_outcome_codes() {
  // The set merges codes that several groups or commands share, so each is reported once, and in
  // sorted order. It holds views, not copies, of the codes.
  std::set<std::string_view> codes;
  // The casts here and below need enumerators that run from 0 to the count without gaps. Groups
  // are walked on their own, so a group that no command uses is checked as well.
  for (size_t at = 0; at < executor::kErrorGroupCount; ++at) {
    for (const std::string_view code : executor::error_group_codes(static_cast<executor::ErrorGroup>(at))) {
      codes.insert(code);
    }
  }
  for (size_t at = 0; at < command::kCommandKindCount; ++at) {
    for (const std::string_view code : executor::command_own_error_codes(static_cast<command::CommandKind>(at))) {
      codes.insert(code);
    }
  }
  std::vector<std::string> unknown;
  for (const std::string_view code : codes) {
    if (!error::public_error_code_entry(code)) unknown.push_back("code `" + std::string(code) + "` is not registered");
  }
  return unknown;
}

}  // namespace morvex::executor::reference
