// Table helpers for the graph command body tests: a good body reads to the
// expected command and writes back to text that reads to the same command; a
// bad body is refused as malformed with one exact message; a good body still
// meets the executor's interim refusal, since no graph handler runs yet.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "executor/command/command.h"
#include "executor/executor_test_support.h"
#include "fixtures/command_texts.h"

namespace morvex::executor::types::graph_commands::test_cases {

struct GraphGoodBody {
  std::string text;
  command::Command expected;
  std::string written = {};  // the writer's text, when the case pins it
};

struct GraphBadBody {
  const char* text;
  const char* message;
};

inline void expect_graph_bodies(std::span<const GraphGoodBody> cases) {
  for (const GraphGoodBody& c : cases) {
    auto read = command::Command::deserialize(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
    EXPECT_EQ(*read, c.expected) << c.text;
    std::string written;
    ASSERT_TRUE(read->serialize(written).has_value()) << c.text;
    if (!c.written.empty()) {
      EXPECT_EQ(written, c.written) << c.text;
    }
    auto again = command::Command::deserialize(written);
    ASSERT_TRUE(again.has_value()) << written << ": " << again.error().message();
    EXPECT_EQ(*again, c.expected) << c.text << " wrote " << written;
  }
}

inline void expect_graph_refusals(std::span<const GraphBadBody> cases) {
  for (const GraphBadBody& c : cases) EXPECT_EQ(morvex::test::refusal(c.text), c.message) << c.text;
}

inline void expect_interim_refusal(std::span<const char* const> texts) {
  auto host = morvex::executor::executor::testing::open();
  for (const char* text : texts) {
    auto result = morvex::executor::executor::testing::run(host, text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().code(), "unsupported.executor.command_not_built") << text;
  }
}

}  // namespace morvex::executor::types::graph_commands::test_cases
