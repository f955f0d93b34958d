#include "hub/client/status_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hub/client/http_status.h"

namespace morvex::hub::client {
namespace status_check_test {

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A problem document for `status`, with `detail` when given.
std::vector<uint8_t> problem_body(uint16_t status, std::optional<std::string> detail) {
  std::string body = R"({"type":"about:blank","title":"Refused","status":)" + std::to_string(status) +
                     R"(,"error_code":"MORVEX-API-TEST-REFUSED","extra":[1,2])";
  if (detail) body += R"(,"detail":")" + *detail + "\"";
  return bytes_of(body + "}");
}

struct StatusCase {
  uint16_t status;
  std::optional<std::string> detail;
  std::vector<std::pair<std::string, std::string>> headers;
  ClientError::Kind kind;
  std::string display;
};

}  // namespace status_check_test

TEST(StatusCheckTest, EveryRefusedStatusMapsToItsKindAndText) {
  using K = ClientError::Kind;
  const status_check_test::StatusCase cases[] = {
      {400, "limit must be positive", {}, K::bad_request, "400 Bad Request: limit must be positive"},
      {404, "no dataset acme/x", {}, K::not_found, "404 Not Found: no dataset acme/x"},
      {404, std::nullopt, {}, K::not_found, "404 Not Found: "},
      {405, "x", {}, K::method_not_allowed, "405 Method Not Allowed"},
      {410, "yanked_at=2024-05-01T12:00:00Z; reason=security", {}, K::ref_yanked,
       "ref yanked at 2024-05-01 12:00:00.0 +00:00:00 (security)"},
      {410, "yanked_at=2024-05-01T14:30:05.250+02:30; reason=dmca", {}, K::ref_yanked,
       "ref yanked at 2024-05-01 14:30:05.25 +02:30:00 (dmca)"},
      {410, "yanked_at=2024-05-01T03:00:00-05:00; reason=owner_request", {}, K::ref_yanked,
       "ref yanked at 2024-05-01 3:00:00.0 -05:00:00 (owner_request)"},
      {413, std::nullopt, {}, K::payload_too_large, "413 Payload Too Large"},
      {415, std::nullopt, {}, K::unsupported_media_type, "415 Unsupported Media Type"},
      {416, std::nullopt, {}, K::range_not_satisfiable, "416 Range Not Satisfiable (total size 0)"},
      {416, std::nullopt, {{"content-range", "bytes */1234"}}, K::range_not_satisfiable,
       "416 Range Not Satisfiable (total size 1234)"},
      {416, std::nullopt, {{"Content-Range", "bytes */*"}}, K::range_not_satisfiable,
       "416 Range Not Satisfiable (total size 0)"},
      {429, std::nullopt, {}, K::rate_limited, "429 Rate Limited; retry after 1s"},
      {429, std::nullopt, {{"Retry-After", "120"}}, K::rate_limited, "429 Rate Limited; retry after 120s"},
      {429, std::nullopt, {{"Retry-After", "soon"}}, K::rate_limited, "429 Rate Limited; retry after 1s"},
      {502, std::nullopt, {}, K::service_unavailable, "502 Bad Gateway service unavailable (retry-after: None)"},
      {503, std::nullopt, {}, K::service_unavailable,
       "503 Service Unavailable service unavailable (retry-after: None)"},
      {503, std::nullopt, {{"RETRY-AFTER", "7"}}, K::service_unavailable,
       "503 Service Unavailable service unavailable (retry-after: Some(7s))"},
      {504, std::nullopt, {{"Retry-After", "+5"}}, K::service_unavailable,
       "504 Gateway Timeout service unavailable (retry-after: Some(5s))"},
      {500, "disk on fire", {}, K::server_error, "server error 500 Internal Server Error: disk on fire"},
      {500, std::nullopt, {}, K::server_error, "server error 500 Internal Server Error: "},
      {401, "who", {}, K::server_error, "server error 401 Unauthorized: who"},
      {403, "no", {}, K::server_error, "server error 403 Forbidden: no"},
      {409, "c", {}, K::server_error, "server error 409 Conflict: c"},
      {501, "n", {}, K::server_error, "server error 501 Not Implemented: n"},
      {505, "v", {}, K::server_error, "server error 505 HTTP Version Not Supported: v"},
      {599, "u", {}, K::server_error, "server error 599 <unknown status code>: u"},
      {102, "p", {}, K::server_error, "server error 102 Processing: p"},
  };
  for (const auto& c : cases) {
    ResponseHeaders headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    const auto body = status_check_test::problem_body(c.status, c.detail);
    const ClientError error = classify_error(c.status, headers, body);
    EXPECT_EQ(error.kind(), c.kind) << c.status << " " << name(error.kind());
    EXPECT_EQ(error.to_string(), c.display) << c.status;
    // The status kinds keep the hub's problem for the executor.
    ASSERT_NE(error.problem(), nullptr) << c.status;
    EXPECT_EQ(error.problem()->error_code.as_str(), "MORVEX-API-TEST-REFUSED");
    EXPECT_EQ(error.problem()->detail, c.detail);
  }
}

TEST(StatusCheckTest, ParsedFieldsTravelInTheError) {
  ResponseHeaders headers;
  headers.add("Retry-After", "5");
  const auto throttled = classify_error(429, headers, status_check_test::problem_body(429, std::nullopt));
  EXPECT_EQ(throttled.retry_after(), core::Duration::from_secs(5));
  const auto unavailable = classify_error(503, ResponseHeaders(), status_check_test::problem_body(503, std::nullopt));
  EXPECT_EQ(unavailable.retry_after(), std::nullopt);
  EXPECT_EQ(unavailable.status(), 503);
  const auto yanked = classify_error(
      410, ResponseHeaders(), status_check_test::problem_body(410, "yanked_at=2024-05-01T12:00:00+01:00; reason=other"));
  EXPECT_EQ(yanked.yanked_at().offset_seconds, 3600);
  EXPECT_EQ(yanked.yank_reason(), protocol::YankReason::other);
}

TEST(StatusCheckTest, UnmatchedYankDetailsAreProtocolViolations) {
  const std::string details[] = {
      "yanked_at=2024-05-01T12:00:00Z; reason=spam",  "yanked_at=2024-05-01T12:00:00Z; reason=Security",
      "yanked_at=2024-05-01T12:00:00Z;reason=security", "yanked_at=2024-05-01T12:00:00Z; reason=security ",
      "yanked_at=2024-05-01T12:00:00Zx; reason=dmca", "reason=dmca; yanked_at=2024-05-01T12:00:00Z", "",
  };
  for (const auto& detail : details) {
    const auto error = classify_error(410, ResponseHeaders(), status_check_test::problem_body(410, detail));
    EXPECT_EQ(error.kind(), ClientError::Kind::protocol_violation) << detail;
    EXPECT_EQ(error.to_string(),
              "protocol violation: 410 detail didn't match `yanked_at=<rfc3339>; reason=<wire-string>`: `" + detail + "`");
    EXPECT_EQ(error.problem(), nullptr);
  }
  const auto without = classify_error(410, ResponseHeaders(), status_check_test::problem_body(410, std::nullopt));
  EXPECT_EQ(without.to_string(),
            "protocol violation: 410 detail didn't match `yanked_at=<rfc3339>; reason=<wire-string>`: ``");
}

TEST(StatusCheckTest, BodiesThatAreNoProblemDocumentAreProtocolViolations) {
  ResponseHeaders headers;
  headers.add("Retry-After", "5");
  const std::string page = "<html><body>" + std::string(300, 'x') + "</body></html>";
  const auto html = classify_error(503, headers, status_check_test::bytes_of(page));
  EXPECT_EQ(html.kind(), ClientError::Kind::protocol_violation);
  const std::string text = html.to_string();
  EXPECT_TRUE(text.starts_with("protocol violation: error body didn't parse as ProblemDetails: ")) << text;
  const std::string tail = "; status=503 Service Unavailable; body=" + page.substr(0, 200) + "\u2026";
  EXPECT_TRUE(text.ends_with(tail)) << text;

  const auto empty = classify_error(429, ResponseHeaders(), {});
  EXPECT_EQ(empty.kind(), ClientError::Kind::protocol_violation);
  EXPECT_TRUE(empty.to_string().ends_with("; status=429 Too Many Requests; body=")) << empty.to_string();

  // A document without its required error code is no problem document.
  const auto partial = classify_error(
      404, ResponseHeaders(), status_check_test::bytes_of(R"({"type":"t","title":"x","status":404})"));
  EXPECT_EQ(partial.kind(), ClientError::Kind::protocol_violation);
}

TEST(StatusCheckTest, RedirectsAreRefusedWithoutReadingTheBody) {
  EXPECT_EQ(redirect_error(301).to_string(),
            "protocol violation: V1 protocol doesn't use redirects; got 301 Moved Permanently");
  EXPECT_EQ(redirect_error(399).to_string(),
            "protocol violation: V1 protocol doesn't use redirects; got 399 <unknown status code>");
  EXPECT_TRUE(is_success_status(200) && is_success_status(206) && is_success_status(299));
  EXPECT_FALSE(is_success_status(300) || is_success_status(199));
  EXPECT_TRUE(is_redirect_status(301) && !is_redirect_status(400));
}

TEST(StatusCheckTest, RequestSideErrorsDisplayTheirTexts) {
  const auto expected = protocol::Hash::parse("blake3:" + std::string(64, 'a'));
  const auto actual = protocol::Hash::parse("blake3:" + std::string(64, 'b'));
  ASSERT_TRUE(expected.has_value() && actual.has_value());
  const std::pair<ClientError, std::string> cases[] = {
      {ClientError::network(true, "connection refused"), "network error (retryable=true): connection refused"},
      {ClientError::network(false, "bad request"), "network error (retryable=false): bad request"},
      {ClientError::timeout(core::Duration::from_secs(30)), "request timed out after 30s"},
      {ClientError::timeout(core::Duration::from_millis(1500)), "request timed out after 1.5s"},
      {ClientError::invalid_url("base URL scheme must be http or https; got `ftp`"),
       "invalid URL: base URL scheme must be http or https; got `ftp`"},
      {ClientError::integrity_mismatch(*expected, *actual),
       "integrity mismatch on `blake3:" + std::string(64, 'a') + "`: server bytes hash to `blake3:" +
           std::string(64, 'b') + "`"},
      {ClientError::deserialize("{\"x\"", "EOF while parsing"), "response body didn't deserialize: EOF while parsing"},
      {ClientError::sink_write("No space left on device"), "download sink write failed: No space left on device"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.to_string(), text);
    EXPECT_EQ(error.problem(), nullptr);
  }
  EXPECT_EQ(ClientError::deserialize("{\"x\"", "e").body_excerpt(), "{\"x\"");
}

}  // namespace morvex::hub::client
