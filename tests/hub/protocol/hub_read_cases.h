// Tables of hub answers that must be refused with an exact message, shared
// by the catalogue record tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvex::hub::protocol::hub_read_cases {

struct Refusal {
  std::string body;
  std::string message;
};

// `read(body)` returns a Result whose error has message().
template <class Read>
void expect_refusals(const std::vector<Refusal>& cases, Read read) {
  for (const Refusal& c : cases) {
    auto result = read(c.body);
    ASSERT_FALSE(result.has_value()) << c.body;
    EXPECT_EQ(result.error().message(), c.message) << c.body;
  }
}

// Replaces the first occurrence of `from` in `text` (which must hold it).
inline std::string with(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace morvex::hub::protocol::hub_read_cases
