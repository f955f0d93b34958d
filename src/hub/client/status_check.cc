// The mapping of refused answers onto ClientError.
#include "hub/client/status_check.h"

#include "hub/client/http_status.h"
#include "hub/client/response_fields.h"

namespace morvex::hub::client {

// The answer's body plays no part here: the message carries the status and nothing else.
ClientError redirect_error(uint16_t status) {
  return ClientError::protocol_violation("V1 protocol doesn't use redirects; got " + status_text(status));
}

ClientError classify_error(uint16_t status, const ResponseHeaders& headers, std::span<const uint8_t> body) {
  const auto retry_after = parse_retry_after(headers);
  const auto total = parse_content_range_total(headers);
  auto problem = protocol::ProblemDetails::read(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  // A parse failure returns before the switch, so each case below can move out a problem that is
  // known to be present.
  if (!problem) {
    return ClientError::protocol_violation("error body didn't parse as ProblemDetails: " + problem.error().message() +
                                           "; status=" + status_text(status) + "; body=" + excerpt(body));
  }
  switch (status) {
    case 400: return ClientError::bad_request(std::move(*problem));
    case 404: return ClientError::not_found(std::move(*problem));
    case 405: return ClientError::method_not_allowed(std::move(*problem));
    case 410: {
      // The detail is copied because `*problem` is moved into the error, while the text must stay
      // readable for the parser and for the mismatch message. An absent detail goes through the
      // same parser as empty text.
      const std::string detail = problem->detail.value_or("");
      if (auto yank = parse_yank_detail(detail)) {
        return ClientError::ref_yanked(yank->yanked_at, yank->reason, std::move(*problem));
      }
      return ClientError::protocol_violation(
          "410 detail didn't match `yanked_at=<rfc3339>; reason=<wire-string>`: `" + detail + "`");
    }
    case 413: return ClientError::payload_too_large(std::move(*problem));
    case 415: return ClientError::unsupported_media_type(std::move(*problem));
    // Without a usable total in Content-Range the error carries 0.
    case 416: return ClientError::range_not_satisfiable(total.value_or(0), std::move(*problem));
    case 429:
      // A 429 without a usable Retry-After gets a wait of 1 second, whereas the 502, 503 and 504
      // case hands the optional on as it is, absent or not.
      return ClientError::rate_limited(retry_after.value_or(core::Duration::from_secs(1)), std::move(*problem));
    case 502:
    case 503:
    case 504: return ClientError::service_unavailable(status, retry_after, std::move(*problem));
    // This also takes every 4xx status not listed above, such as 401 or 409, not just 500 and its
    // kin.
    default: return ClientError::server_error(status, std::move(*problem));
  }
}

}  // namespace morvex::hub::client
