// The segment rule checks lengths and hyphens at the ends before it walks
// the characters, and the characters before `--`: the first failing check
// names the fault.
#include "hub/protocol/dataset_name.h"

namespace morvex::hub::protocol {

DatasetNameParseError DatasetNameParseError::too_long(size_t actual) {
  DatasetNameParseError error(Kind::too_long);
  error.number_ = actual;
  return error;
}

DatasetNameParseError DatasetNameParseError::invalid_character(std::string character, size_t offset) {
  DatasetNameParseError error(Kind::invalid_character);
  error.character_ = std::move(character);
  error.number_ = offset;
  return error;
}

std::string DatasetNameParseError::to_string() const {
  switch (kind_) {
    case Kind::empty:
      return "dataset name is empty";
    case Kind::too_long:
      return "dataset name is " + std::to_string(number_) + " characters; max is 64";
    case Kind::invalid_character:
      return "dataset name contains invalid character `" + character_ + "` at byte offset " + std::to_string(number_);
    case Kind::leading_hyphen:
      return "dataset name must not start with `-`";
    case Kind::trailing_hyphen:
      return "dataset name must not end with `-`";
    case Kind::double_hyphen:
      return "dataset name must not contain `--`";
  }
  return {};
}

namespace {

// The bytes of the UTF-8 character starting at `at`: its lead byte's length,
// cut short at the end of the text (an invalid sequence is shown as it is).
size_t character_length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  size_t available = 1;
  while (available < length && at + available < text.size() &&
         (static_cast<unsigned char>(text[at + available]) & 0xC0) == 0x80)
    ++available;
  return available;
}

}  // namespace

Result<void, DatasetNameParseError> validate_segment(std::string_view text) {
  using Kind = DatasetNameParseError::Kind;
  if (text.empty()) return std::unexpected(DatasetNameParseError(Kind::empty));
  if (text.size() > DatasetName::kMaxLength) return std::unexpected(DatasetNameParseError::too_long(text.size()));
  if (text.front() == '-') return std::unexpected(DatasetNameParseError(Kind::leading_hyphen));
  if (text.back() == '-') return std::unexpected(DatasetNameParseError(Kind::trailing_hyphen));
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      ++at;
      continue;
    }
    const size_t length = character_length(text, at);
    return std::unexpected(DatasetNameParseError::invalid_character(std::string(text.substr(at, length)), at));
  }
  if (text.find("--") != std::string_view::npos) return std::unexpected(DatasetNameParseError(Kind::double_hyphen));
  return {};
}

Result<DatasetName, DatasetNameParseError> DatasetName::parse(std::string_view text) {
  MORVEX_TRY(validate_segment(text));
  return DatasetName(std::string(text));
}

}  // namespace morvex::hub::protocol
