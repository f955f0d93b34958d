// Timestamp: microseconds since the Unix epoch. The engine reads the wall
// clock and hands timestamps down; storage only stores and compares them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace morvex::core {

class Timestamp {
 public:
  constexpr Timestamp() = default;
  constexpr explicit Timestamp(uint64_t micros) : micros_(micros) {}
  constexpr uint64_t get() const { return micros_; }
  constexpr auto operator<=>(const Timestamp&) const = default;

 private:
  uint64_t micros_ = 0;
};

std::string to_string(Timestamp timestamp);
std::string debug_string(Timestamp timestamp);
std::string debug_string(const std::optional<Timestamp>& timestamp);

}  // namespace morvex::core
