// Runs command texts through the command reader and an Executor, answering
// the host's compact result text or the refusal.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "executor/command/command.h"
#include "executor/executor.h"

namespace morvex::executor::executor::testing {

// A fresh in-memory executor.
inline Executor open() {
  auto executor = Executor::open_cache();
  MORVEX_CHECK(executor.has_value(), "cache executor opens");
  return std::move(executor).value();
}

// The result text; a refusal or an unreadable command fails the test.
inline std::string run_ok(Executor& executor, std::string_view text) {
  auto command = command::Command::deserialize(text);
  if (!command) {
    ADD_FAILURE() << text << ": " << command.error().message();
    return {};
  }
  auto result = executor.execute(std::move(command).value());
  if (!result) {
    ADD_FAILURE() << text << ": " << result.error().to_string();
    return {};
  }
  return result->to_text();
}

inline ExecutorResult<Output> run(Executor& executor, std::string_view text) {
  auto command = command::Command::deserialize(text);
  EXPECT_TRUE(command.has_value()) << text << ": " << (command ? "" : command.error().message());
  if (!command) return std::unexpected(error::render_status("internal.executor.test", "unreadable test command"));
  return executor.execute(std::move(command).value());
}

}  // namespace morvex::executor::executor::testing
