// The writers the record frame generates serve only the record's own
// round-trip check: the system never writes a problem document.
#include "hub/protocol/problem_details.h"

#include <limits>

#include "core/json/record_codec.h"
#include "hub/protocol/hub_value_kinds.h"

namespace morvex::hub::protocol {

namespace json = core::json;

namespace {

// Narrows the 64-bit scalar kind to 16 bits: `read` and `sample` are replaced here, and the rest
// is inherited from `ScalarKind<uint64_t>`.
struct U16Kind : json::ScalarKind<uint64_t> {
  static Result<uint16_t, json::JsonReadError> read(const json::JsonContent& value, json::ContentSource) {
    // The range is tested before the cast, which would otherwise wrap silently: 65535 is accepted,
    // while 65536 falls through to the next test.
    if (value.kind == json::JsonContent::Kind::unsigned_integer &&
        value.unsigned_value <= std::numeric_limits<uint16_t>::max())
      return static_cast<uint16_t>(value.unsigned_value);
    // An integer of the wrong size or sign is reported as an invalid value, and anything that is
    // not an integer, such as a string, as an invalid type.
    if (value.kind == json::JsonContent::Kind::unsigned_integer || value.kind == json::JsonContent::Kind::signed_integer)
      return std::unexpected(json::JsonReadError(json::invalid_value_message(json::describe(value), "u16")));
    return std::unexpected(json::JsonReadError(json::invalid_type_message(json::describe(value), "u16")));
  }
  // Seed 4 gives status 404.
  static uint16_t sample(uint64_t seed) { return static_cast<uint16_t>(400 + seed); }
};

struct ErrorCodeKind {
  static Result<ErrorCode, json::JsonReadError> read(const json::JsonContent& value, json::ContentSource source) {
    // A value that is not a string fails here, before `ErrorCode::parse` sees it. That parse
    // yields an `ErrorCode` and not a `Result`, so no string is refused for being an unknown code.
    MORVEX_ASSIGN_OR_RETURN(const std::string text, json::ScalarKind<std::string>::read(value, source));
    return ErrorCode::parse(text);
  }
  template <class W>
  static void write(W& writer, const ErrorCode& code) { writer.string(code.as_str()); }
  static nlohmann::json tree(const ErrorCode& code) { return std::string(code.as_str()); }
  static bool absent(const ErrorCode&) { return false; }
  static ErrorCode sample(uint64_t seed) {
    // Even seeds take a code from the registry, so 28 picks index 3; the registry must hold at
    // least 25 entries. Odd seeds make up a code, so 3 gives `MORVEX-API-FUTURE-3`, which puts
    // both sorts through the round trip.
    return seed % 2 == 0 ? ErrorCode::parse(error_code_registry()[seed % 25].code)
                         : ErrorCode::parse("MORVEX-API-FUTURE-" + std::to_string(seed));
  }
};

// `hint` and `request_id` must stay last, because an array can only be cut short at its end.
constexpr auto kProblemDetailsRecord = catalogue_record(json::describe<ProblemDetails>(
    "ProblemDetails", json::field("type", &ProblemDetails::type), json::field("title", &ProblemDetails::title),
    json::field<U16Kind>("status", &ProblemDetails::status), json::field("detail", &ProblemDetails::detail),
    json::field("instance", &ProblemDetails::instance),
    json::field<ErrorCodeKind>("error_code", &ProblemDetails::error_code),
    json::field("hint", &ProblemDetails::hint, json::may_end_array),
    json::field("request_id", &ProblemDetails::request_id, json::may_end_array)));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(ProblemDetails, kProblemDetailsRecord)

Result<ProblemDetails, json::JsonReadError> ProblemDetails::read(std::string_view body) {
  return read_answer<ProblemDetails>(body);
}

}  // namespace morvex::hub::protocol
