// What each row of the dispatch table answers: the result kind a command
// returns when it runs and the error codes it may fail with instead. Kept
// beside the dispatch table, one row per command kind in declaration order,
// so that the command reference is written from it and the reference check
// can hold every handler's real answers against it.
//
// A command's codes are its own codes plus those of the error groups its row
// names: a group gathers the codes every command of one sort shares (naming a
// branch, reading stored rows, committing), so a row lists only what is
// particular to the command. Refusals before a command runs (the command text
// does not read, a write in a read-only session) belong to no row.
//
// API:
//   ErrorGroup                          the shared sets of codes, in page order
//   error_group_name(group) / error_group_purpose(group) / error_group_codes(group)
//   command_result_kind(kind)           the result kind a command answers with
//   command_error_groups(kind)          the groups its row names, in group order
//   command_own_error_codes(kind)       the codes particular to it
//   command_may_fail_with(kind, code)   whether a code is its own or in one of its groups
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "executor/command/command_kind.h"
#include "executor/output/output_kind.h"

namespace morvex::executor::executor {

enum class ErrorGroup : uint8_t {
  store,
  branch,
  space,
  as_of,
  commit,
  control_data,
  kv_data,
  json_data,
  event_data,
  graph_data,
  vector_data,
  inference,
};

inline constexpr size_t kErrorGroupCount = 12;

std::string_view error_group_name(ErrorGroup group);
std::string_view error_group_purpose(ErrorGroup group);
std::span<const std::string_view> error_group_codes(ErrorGroup group);

output::OutputKind command_result_kind(command::CommandKind kind);
std::vector<ErrorGroup> command_error_groups(command::CommandKind kind);
std::span<const std::string_view> command_own_error_codes(command::CommandKind kind);
bool command_may_fail_with(command::CommandKind kind, std::string_view code);

}  // namespace morvex::executor::executor
