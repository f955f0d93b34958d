// The body of a refused hub request: an RFC 7807 problem document with the
// hub's error code, a hint and the request id. Read only; unknown keys are
// skipped. The array form may leave off `hint` and `request_id`.
#pragma once

#include "core/json/record_members.h"
#include "hub/protocol/error_code.h"

namespace morvex::hub::protocol {

struct ProblemDetails {
  std::string type;
  std::string title;
  uint16_t status = 0;
  std::optional<std::string> detail;
  std::optional<std::string> instance;
  ErrorCode error_code;
  std::optional<std::string> hint;
  std::optional<std::string> request_id;

  // A hub answer's body: exactly one JSON value, at most 127 levels deep.
  static Result<ProblemDetails, core::json::JsonReadError> read(std::string_view body);

  MORVEX_RECORD_MEMBERS(ProblemDetails);
};

}  // namespace morvex::hub::protocol
