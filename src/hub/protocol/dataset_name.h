// Hub dataset names, and the segment rule that hub branch names share: one
// segment of 1 to 64 bytes of `a`-`z`, `0`-`9` and `-`, with no `-` at
// either end and no `--`, so a name is safe in URL and file paths alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvex::hub::protocol {

// Why a segment is refused; only the first failing check is reported.
class DatasetNameParseError {
 public:
  enum class Kind : uint8_t { empty, too_long, invalid_character, leading_hyphen, trailing_hyphen, double_hyphen };

  explicit DatasetNameParseError(Kind kind) : kind_(kind) {}
  static DatasetNameParseError too_long(size_t actual);
  // `character` holds the whole offending UTF-8 character.
  static DatasetNameParseError invalid_character(std::string character, size_t offset);

  Kind kind() const { return kind_; }
  size_t length() const { return number_; }    // too_long
  size_t offset() const { return number_; }    // invalid_character
  const std::string& character() const { return character_; }

  std::string to_string() const;
  bool operator==(const DatasetNameParseError&) const = default;

 private:
  Kind kind_;
  std::string character_;
  size_t number_ = 0;
};

Result<void, DatasetNameParseError> validate_segment(std::string_view text);

class DatasetName {
 public:
  // `dataset`: only so that records can be built member by member by their readers.
  DatasetName() : text_("dataset") {}
  static constexpr size_t kMaxLength = 64;

  static Result<DatasetName, DatasetNameParseError> parse(std::string_view text);

  const std::string& text() const { return text_; }
  std::string to_string() const { return text_; }
  bool operator==(const DatasetName&) const = default;
  auto operator<=>(const DatasetName&) const = default;

 private:
  explicit DatasetName(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace morvex::hub::protocol

template <>
struct std::hash<morvex::hub::protocol::DatasetName> {
  size_t operator()(const morvex::hub::protocol::DatasetName& name) const noexcept {
    return std::hash<std::string>()(name.text());
  }
};
