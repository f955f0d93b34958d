// The refusals and bound checks every table codec shares, so each decoder of
// a table file reports a bad length or value in the same form.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "storage/format/format_error.h"
#include "storage/format/table/key_bytes.h"

namespace morvex::storage::format::table {

inline constexpr std::string_view kDataBlockFormat = "table_data_block";

inline std::unexpected<FormatError> invalid_length(std::string_view field) {
  return std::unexpected(FormatError::invalid_length(field));
}

inline std::unexpected<FormatError> invalid_value(std::string_view field) {
  return std::unexpected(FormatError::invalid_value(field));
}

inline bool checked_add(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

inline bool internal_key_len_ok(uint64_t n) { return n >= 1 && n <= kMaxInternalKeyLen; }

}  // namespace morvex::storage::format::table
