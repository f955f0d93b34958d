// The header fields of one hub answer, in the order received, with the
// lookups the client's error mapping needs. Names compare without regard to
// ASCII case; values are kept as the raw bytes received.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvex::hub::client {

class ResponseHeaders {
 public:
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // The first value of `name`.
  std::optional<std::string_view> first(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace morvex::hub::client
