/*
 * Turns buffered JSON values into 32-bit integers and token bias maps, refusing what does not fit
 * instead of wrapping it. A value of the wrong kind and a number out of range get different
 * messages. The bias reader checks each key with token_id and each weight with read_wire_f32, and
 * the first failure ends the read.
 */
#include "inference/wire/wire_kinds.h"

#include <limits>

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

std::unexpected<cj::JsonReadError> kinds_fail(std::string message) {
  return std::unexpected(cj::JsonReadError(std::move(message)));
}

// Decimal digits only, at most 2^32 - 1.
std::optional<uint32_t> token_id(std::string_view text) {
  // Ten digits are enough for 4294967295 and keep the sum far below the 64-bit limit. Leading
  // zeros count towards the ten, so "007" is read as 7.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Ten digits can still be too many: "4294967296" gets this far and is refused.
  if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

Result<int32_t, cj::JsonReadError> read_wire_i32(const cj::JsonContent& value) {
  switch (value.kind) {
    case cj::JsonContent::Kind::unsigned_integer:
      // Compared as unsigned 64-bit before the cast, so 2147483648 is refused and does not turn
      // negative.
      if (value.unsigned_value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return kinds_fail(cj::invalid_value_message(cj::describe(value), "i32"));
      return static_cast<int32_t>(value.unsigned_value);
    case cj::JsonContent::Kind::signed_integer:
      if (value.signed_value < std::numeric_limits<int32_t>::min())
        return kinds_fail(cj::invalid_value_message(cj::describe(value), "i32"));
      return static_cast<int32_t>(value.signed_value);
    default: return kinds_fail(cj::invalid_type_message(cj::describe(value), "i32"));
  }
}

Result<LogitBias, cj::JsonReadError> read_logit_bias(const cj::JsonContent& value) {
  if (value.kind != cj::JsonContent::Kind::map)
    return kinds_fail(cj::invalid_type_message(cj::describe(value), "a map"));
  LogitBias bias;
  for (const cj::JsonEntry& entry : cj::entries_of(value)) {
    const auto token = token_id(entry.key);
    if (!token) return kinds_fail(cj::invalid_type_message("string " + cj::quoted(entry.key), "u32"));
    MORVEX_ASSIGN_OR_RETURN(float weight, read_wire_f32(entry.value));
    // Repeats are judged by number, not spelling: "7" and then "07" share one entry.
    bias[*token] = weight;  // a repeated id keeps the later value
  }
  return bias;
}

}  // namespace morvex::inference::wire
