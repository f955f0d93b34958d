/*
 * Converts branch ids between their 16 bytes and the 36-character hyphenated hex text, and carries
 * that text in and out of JSON. The JSON functions go through the text ones, so both routes accept
 * and refuse the same strings. Parsing takes either case while printing gives lower case, so an id
 * parsed and printed again comes out normalized. The hash at the end lets ids key unordered
 * containers.
 */
#include "core/branch.h"

#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"

namespace morvex::core {

namespace {
constexpr size_t kTextLength = 36;
constexpr bool is_hyphen_position(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// The -1 must be caught before the value is shifted or OR-ed into a byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Result<BranchId, BranchIdError> BranchId::parse_str(std::string_view text) {
  if (text.size() != kTextLength) return std::unexpected(BranchIdError{});
  Bytes bytes{};
  size_t nibble = 0;
  for (size_t i = 0; i < kTextLength; ++i) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return std::unexpected(BranchIdError{});
      continue;
    }
    int v = hex_value(text[i]);
    if (v < 0) return std::unexpected(BranchIdError{});
    // The high nibble is stored first and the low one OR-ed in: "7f" stores 0x70, then 0x7f. The
    // length and hyphen checks leave exactly 32 digits, so the index stays below 16.
    bytes[nibble / 2] = static_cast<uint8_t>(nibble % 2 == 0 ? v << 4 : bytes[nibble / 2] | v);
    ++nibble;
  }
  return BranchId(bytes);
}

std::string to_string(const BranchId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kTextLength);
  for (size_t i = 0; i < 16; ++i) {
    text.push_back(kDigits[id.bytes()[i] >> 4]);
    text.push_back(kDigits[id.bytes()[i] & 0xf]);
    if (i == 3 || i == 5 || i == 7 || i == 9) text.push_back('-');
  }
  return text;
}

std::string debug_string(const BranchId& id) {
  std::string text = "BranchId([";
  for (size_t i = 0; i < 16; ++i) {
    if (i) text += ", ";
    text += std::to_string(id.bytes()[i]);
  }
  return text + "])";
}

nlohmann::json branch_id_to_json(const BranchId& id) { return to_string(id); }

Result<BranchId, std::string> branch_id_from_json(const nlohmann::json& value) {
  if (!value.is_string())
    return std::unexpected(json::value_type_message(value, "canonical UUID branch identity text"));
  auto parsed = BranchId::parse_str(value.get_ref<const std::string&>());
  if (!parsed) return std::unexpected(parsed.error().to_string());
  return *parsed;
}

}  // namespace morvex::core

size_t std::hash<morvex::core::BranchId>::operator()(const morvex::core::BranchId& id) const noexcept {
  // FNV-1a over the 16 bytes: ids are often random, but cheap and stable either way.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint8_t b : id.bytes()) h = (h ^ b) * 0x100000001b3ULL;
  return static_cast<size_t>(h);
}
