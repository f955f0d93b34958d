// CommitVersion: the number of the commit that wrote a row. Allocated as the
// previous version plus 1 by the commit runtime; 0 never names a commit.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace morvex::core {

class CommitVersion {
 public:
  constexpr CommitVersion() = default;
  constexpr explicit CommitVersion(uint64_t value) : value_(value) {}
  constexpr uint64_t get() const { return value_; }
  constexpr auto operator<=>(const CommitVersion&) const = default;

 private:
  uint64_t value_ = 0;
};

std::string to_string(CommitVersion version);
std::string debug_string(CommitVersion version);

}  // namespace morvex::core
