// Construction and display of ClientError.
#include "hub/client/client_error.h"

#include "hub/client/http_status.h"

namespace morvex::hub::client {
namespace {

using protocol::ProblemDetails;

// The detail of the hub's problem document, or an empty text when there is no document or it has
// no detail; a 404 without one then reads "404 Not Found: " with nothing after the colon.
std::string client_error_detail_of(const std::optional<ProblemDetails>& problem) {
  return problem && problem->detail ? *problem->detail : std::string();
}

// "2024-05-01 12:00:00.0 +00:00:00": the yank time as messages show it.
std::string client_error_yank_time_text(const core::DateTime& t) {
  // The hour carries no leading zero while minute and second do, so 03:04:05 reads "3:04:05."
  // here. The closing dot belongs to the fraction appended at the end.
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u %u:%02u:%02u.", static_cast<int>(t.year), t.month, t.day,
                t.hour, t.minute, t.second);
  // The nanoseconds are padded to nine digits before trailing zeros go, since the leading zeros
  // carry the value: 5000000 becomes "005000000", then "005". At least one digit stays, so 0 gives
  // "0". The count must be below 1000000000: a tenth digit would make the unsigned 9 - size wrap
  // around.
  std::string fraction = std::to_string(t.nanosecond);
  fraction.insert(0, 9 - fraction.size(), '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  const int32_t offset = t.offset_seconds;
  // Negated in 64 bits, because the lowest int32_t has no positive counterpart in 32. An offset of
  // -19800 gives magnitude 19800, printed as " -05:30:00"; the sign is written on its own, so the
  // three parts stay unsigned.
  const uint32_t magnitude = static_cast<uint32_t>(offset < 0 ? -static_cast<int64_t>(offset) : offset);
  char zone[32];
  std::snprintf(zone, sizeof zone, " %c%02u:%02u:%02u", offset < 0 ? '-' : '+', magnitude / 3600,
                magnitude / 60 % 60, magnitude % 60);
  return date + fraction + zone;
}

}  // namespace

// The lambda holds the parameter by reference and moves from it, as in the factories below, so
// make has to run it before it returns.
ClientError ClientError::with_problem(Kind kind, ProblemDetails problem) {
  return make(kind, [&](Payload& p) { p.problem = std::move(problem); });
}

// The one factory that sets `retryable`. The flag keeps its default of false for every other kind,
// timeouts and 503 answers included, so a caller deciding on a retry has to look at the kind as
// well.
ClientError ClientError::network(bool retryable, std::string source) {
  return make(Kind::network, [&](Payload& p) {
    p.retryable = retryable;
    p.text = std::move(source);
  });
}
ClientError ClientError::timeout(core::Duration timeout) {
  return make(Kind::timeout, [&](Payload& p) { p.duration = timeout; });
}
ClientError ClientError::invalid_url(std::string text) {
  return make(Kind::invalid_url, [&](Payload& p) { p.text = std::move(text); });
}
ClientError ClientError::bad_request(ProblemDetails problem) { return with_problem(Kind::bad_request, std::move(problem)); }
ClientError ClientError::not_found(ProblemDetails problem) { return with_problem(Kind::not_found, std::move(problem)); }
// The problem document is kept for problem(), but the display text of this kind shows just the
// time and the reason.
ClientError ClientError::ref_yanked(core::DateTime yanked_at, protocol::YankReason reason, ProblemDetails problem) {
  return make(Kind::ref_yanked, [&](Payload& p) {
    p.yanked_at = yanked_at;
    p.reason = reason;
    p.problem = std::move(problem);
  });
}
ClientError ClientError::range_not_satisfiable(uint64_t total_size, ProblemDetails problem) {
  return make(Kind::range_not_satisfiable, [&](Payload& p) {
    p.total_size = total_size;
    p.problem = std::move(problem);
  });
}
ClientError ClientError::payload_too_large(ProblemDetails problem) { return with_problem(Kind::payload_too_large, std::move(problem)); }
ClientError ClientError::unsupported_media_type(ProblemDetails problem) { return with_problem(Kind::unsupported_media_type, std::move(problem)); }
// Takes a plain duration, so a wait is present for this kind in every case; service_unavailable
// below takes an optional one and may leave it empty.
ClientError ClientError::rate_limited(core::Duration retry_after, ProblemDetails problem) {
  return make(Kind::rate_limited, [&](Payload& p) {
    p.retry_after = retry_after;
    p.problem = std::move(problem);
  });
}
ClientError ClientError::method_not_allowed(ProblemDetails problem) { return with_problem(Kind::method_not_allowed, std::move(problem)); }
// The status is stored because the kind alone does not fix it: to_string prints the stored number,
// where the texts for 400 or 404 have theirs written in.
ClientError ClientError::service_unavailable(uint16_t status, std::optional<core::Duration> retry_after,
                                             ProblemDetails problem) {
  return make(Kind::service_unavailable, [&](Payload& p) {
    p.status = status;
    p.retry_after = retry_after;
    p.problem = std::move(problem);
  });
}
ClientError ClientError::server_error(uint16_t status, ProblemDetails problem) {
  return make(Kind::server_error, [&](Payload& p) {
    p.status = status;
    p.problem = std::move(problem);
  });
}
ClientError ClientError::integrity_mismatch(protocol::Hash expected, protocol::Hash actual) {
  return make(Kind::integrity_mismatch, [&](Payload& p) {
    p.expected = std::move(expected);
    p.actual = std::move(actual);
  });
}
ClientError ClientError::protocol_violation(std::string text) {
  return make(Kind::protocol_violation, [&](Payload& p) { p.text = std::move(text); });
}
// The decoder's message goes into `text`, the field to_string prints, and the excerpt into a field
// of its own, which keeps body content out of the display text.
ClientError ClientError::deserialize(std::string body_excerpt, std::string source) {
  return make(Kind::deserialize, [&](Payload& p) {
    p.body_excerpt = std::move(body_excerpt);
    p.text = std::move(source);
  });
}
ClientError ClientError::sink_write(std::string io_error) {
  return make(Kind::sink_write, [&](Payload& p) { p.text = std::move(io_error); });
}

// An empty result has two meanings: the kind carries no wait, or a service_unavailable answer gave
// none. Check kind() where the difference matters.
std::optional<core::Duration> ClientError::retry_after() const {
  if (kind() != Kind::rate_limited && kind() != Kind::service_unavailable) return std::nullopt;
  return shared_.payload().retry_after;
}

// The pointer leads into the shared payload block, so it is good only while this error or a copy
// of it lives. Do not keep it from a temporary.
const ProblemDetails* ClientError::problem() const {
  const auto& problem = shared_.payload().problem;
  return problem ? &*problem : nullptr;
}

// Builds the fixed text of the kind from the payload fields its factory filled. The switch has no
// default, which lets a compiler warn when a new kind has no text; the empty return at the end is
// reached only by a value outside the enum.
std::string ClientError::to_string() const {
  const Payload& p = shared_.payload();
  switch (kind()) {
    case Kind::network:
      return std::string("network error (retryable=") + (p.retryable ? "true" : "false") + "): " + p.text;
    case Kind::timeout: return "request timed out after " + core::to_string(p.duration);
    case Kind::invalid_url: return "invalid URL: " + p.text;
    case Kind::bad_request: return "400 Bad Request: " + client_error_detail_of(p.problem);
    case Kind::not_found: return "404 Not Found: " + client_error_detail_of(p.problem);
    case Kind::ref_yanked:
      // The reason's numeric value is the index into kYankReasonNames, so the names must stand in
      // the order of the enum.
      return "ref yanked at " + client_error_yank_time_text(p.yanked_at) + " (" +
             std::string(protocol::kYankReasonNames[static_cast<size_t>(p.reason)]) + ")";
    case Kind::range_not_satisfiable:
      return "416 Range Not Satisfiable (total size " + std::to_string(p.total_size) + ")";
    case Kind::payload_too_large: return "413 Payload Too Large";
    case Kind::unsupported_media_type: return "415 Unsupported Media Type";
    // rate_limited() fills the wait in every case; the zero duration is only there so that an
    // empty optional is never dereferenced.
    case Kind::rate_limited: return "429 Rate Limited; retry after " + core::to_string(p.retry_after.value_or(core::Duration()));
    case Kind::method_not_allowed: return "405 Method Not Allowed";
    case Kind::service_unavailable:
      return status_text(p.status) + " service unavailable (retry-after: " +
             (p.retry_after ? "Some(" + core::to_string(*p.retry_after) + ")" : std::string("None")) + ")";
    case Kind::server_error: return "server error " + status_text(p.status) + ": " + client_error_detail_of(p.problem);
    case Kind::integrity_mismatch:
      return "integrity mismatch on `" + p.expected.text() + "`: server bytes hash to `" + p.actual.text() + "`";
    case Kind::protocol_violation: return "protocol violation: " + p.text;
    case Kind::deserialize: return "response body didn't deserialize: " + p.text;
    case Kind::sink_write: return "download sink write failed: " + p.text;
  }
  return {};
}

// The table is indexed by the kind's numeric value, so both must keep the same order: rate_limited
// is value 9 and the tenth name. A kind added in the middle of the enum needs its name at the same
// place, and one added at the end without a name would read past the table.
std::string_view name(ClientError::Kind kind) {
  static constexpr std::string_view kNames[] = {
      "network",           "timeout",          "invalid_url",         "bad_request",          "not_found",
      "ref_yanked",        "range_not_satisfiable", "payload_too_large", "unsupported_media_type",
      "rate_limited",      "method_not_allowed", "service_unavailable", "server_error",       "integrity_mismatch",
      "protocol_violation", "deserialize",     "sink_write"};
  return kNames[static_cast<size_t>(kind)];
}

}  // namespace morvex::hub::client
