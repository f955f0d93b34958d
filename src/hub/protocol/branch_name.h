// The hub's branch names (`name::BranchName`, apart from the engine's own
// branch names): 1 to 255 bytes of `/`-separated segments, each obeying the
// dataset-name segment rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "hub/protocol/dataset_name.h"

namespace morvex::hub::protocol::name {

// Why a branch name is refused; an invalid segment carries the segment and
// the segment rule's own error.
class BranchNameParseError {
 public:
  enum class Kind : uint8_t { empty, too_long, leading_slash, trailing_slash, empty_segment, invalid_segment };

  explicit BranchNameParseError(Kind kind) : kind_(kind), reason_(DatasetNameParseError::Kind::empty) {}
  static BranchNameParseError too_long(size_t actual);
  static BranchNameParseError invalid_segment(std::string segment, DatasetNameParseError reason);

  Kind kind() const { return kind_; }
  size_t length() const { return length_; }
  const std::string& segment() const { return segment_; }
  const DatasetNameParseError& reason() const { return reason_; }

  std::string to_string() const;
  bool operator==(const BranchNameParseError&) const = default;

 private:
  Kind kind_;
  size_t length_ = 0;
  std::string segment_;
  DatasetNameParseError reason_;  // invalid_segment only
};

class BranchName {
 public:
  // `main`: only so that records can be built member by member by their readers.
  BranchName() : text_("main") {}
  static constexpr size_t kMaxLength = 255;

  static Result<BranchName, BranchNameParseError> parse(std::string_view text);

  const std::string& text() const { return text_; }
  std::string to_string() const { return text_; }
  bool operator==(const BranchName&) const = default;
  auto operator<=>(const BranchName&) const = default;

 private:
  explicit BranchName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace morvex::hub::protocol::name

template <>
struct std::hash<morvex::hub::protocol::name::BranchName> {
  size_t operator()(const morvex::hub::protocol::name::BranchName& name) const noexcept {
    return std::hash<std::string>()(name.text());
  }
};
