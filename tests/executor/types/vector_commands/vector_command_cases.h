// Table helpers for the vector command tests: a good body must read to the
// expected record and write back to text that reads to the same command; a
// bad body must be refused as malformed with one exact message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "executor/command/command.h"
#include "executor/command/command_kind.h"
#include "fixtures/codec_fuzz.h"
#include "fixtures/command_texts.h"

namespace morvex::executor::types::vector_commands::test_cases {

template <class Record>
struct VectorGoodBody {
  const char* text;
  Record record;
};

struct VectorBadBody {
  const char* text;
  const char* message;
};

// Returns the text the command writer gives for the command `text` reads to.
template <class Record>
std::string expect_vector_body(std::string_view text, command::CommandKind kind, const Record& expected) {
  auto command = command::Command::deserialize(text);
  EXPECT_TRUE(command.has_value()) << text << ": " << (command ? "" : command.error().message());
  if (!command) return {};
  EXPECT_EQ(command->kind(), kind) << text;
  const Record* record = command->body().get_if<Record>();
  EXPECT_NE(record, nullptr) << text;
  if (record == nullptr) return {};
  EXPECT_EQ(*record, expected) << text;
  std::string written;
  auto status = command->serialize(written);
  EXPECT_TRUE(status.has_value()) << text;
  auto again = command::Command::deserialize(written);
  EXPECT_TRUE(again.has_value()) << written << ": " << (again ? "" : again.error().message());
  if (again) {
    EXPECT_EQ(*again, *command) << text << " wrote " << written;
  }
  return written;
}

inline void expect_vector_refusals(std::span<const VectorBadBody> cases) {
  for (const VectorBadBody& c : cases) EXPECT_EQ(morvex::test::refusal(c.text), c.message) << c.text;
}

// Damaged copies of each seed text come back as a command that writes back to
// text reading to the same command, or as one message: never a crash. At
// least one damaged text must still read, or the loop proves nothing.
inline void expect_mutated_commands_round_trip(std::span<const std::string_view> seeds, uint64_t rng_base,
                                               int iterations) {
  int accepted = 0;
  for (size_t s = 0; s < seeds.size(); ++s) {
    std::mt19937_64 rng(rng_base + s);
    for (int i = 0; i < iterations; ++i) {
      storage::format::Bytes bytes(seeds[s].begin(), seeds[s].end());
      morvex::testing::mutate(bytes, rng);
      const std::string text(bytes.begin(), bytes.end());
      auto command = command::Command::deserialize(text);
      if (!command) {
        EXPECT_FALSE(command.error().message().empty()) << text;
        continue;
      }
      ++accepted;
      std::string written;
      ASSERT_TRUE(command->serialize(written).has_value()) << text;
      auto again = command::Command::deserialize(written);
      ASSERT_TRUE(again.has_value()) << text << " wrote " << written;
      EXPECT_EQ(*again, *command) << text << " wrote " << written;
    }
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace morvex::executor::types::vector_commands::test_cases
