// post_json over one libcurl easy handle per call.
#include "inference/provider/cloud_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "inference/settings/utf8_text.h"

namespace morvex::inference::provider {

namespace {

using error::InferenceError;
using error::ProviderErrorKind;

// Sends one JSON POST through libcurl and turns the outcome into body text or a typed failure.
// post_json sets up its own handle, lets on_body gather the answer into a BodySink on its stack,
// then judges in a fixed order: transfer error, invalid UTF-8, 2xx, other status. Only the last
// case goes through ErrorBody::parse and classify_failure. Calls share curl_ready alone, which
// guards libcurl's global setup.
std::once_flag curl_ready;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The body as it arrives, refused past the size limit.
struct BodySink {
  std::string text;
  bool over_limit = false;
};

// libcurl hands over the body in chunks; CURL_WRITEFUNC_ERROR aborts the transfer, and over_limit
// lets post_json name the size as the cause. An answer of exactly 10485760 bytes passes; a chunk
// that would go past that is dropped whole.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (sink->text.size() + n > kMaxResponseBytes) {
    sink->over_limit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink->text.append(data, n);
  return n;
}

// libcurl reads a time-out of 0 as no limit, so a zero duration becomes 1 ms. The cap comes before
// the cast, which matters where long has 32 bits: 3000000000 ms becomes 2147483647.
long timeout_millis(core::Duration timeout) {
  const uint64_t ms = timeout.as_millis_saturating();
  return ms > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : std::max(1L, static_cast<long>(ms));
}

// Matches exactly, so wanted names must be in lower case, as ErrorBody stores its codes.
bool any_code(const ErrorBody& body, std::initializer_list<std::string_view> wanted) {
  return std::any_of(body.codes.begin(), body.codes.end(), [&](const std::string& code) {
    return std::find(wanted.begin(), wanted.end(), code) != wanted.end();
  });
}

std::string describe(CURLcode code, const char* detail) {
  return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

// Codes outrank the status, and the order of the groups decides when several match. A 429 carrying
// "insufficient_quota" is quota_exhausted, not rate_limited; a 400 whose details give
// "API_KEY_INVALID" is auth_failed, not invalid_request. Unlisted codes fall through to the
// status.
ProviderErrorKind classify_failure(long status, const ErrorBody& body) {
  if (any_code(body, {"billing_hard_limit_reached", "credit_balance_exhausted", "insufficient_quota",
                      "billing_not_active"})) {
    return ProviderErrorKind::quota_exhausted;
  }
  // Catches a spent balance told only in the message; without this, a 400 with no listed code
  // would end as invalid_request.
  if (body.message && ascii_lower(*body.message).find("credit balance") != std::string::npos) {
    return ProviderErrorKind::quota_exhausted;
  }
  if (any_code(body, {"invalid_api_key", "unauthenticated", "api_key_invalid", "permission_error",
                      "permission_denied", "authentication_error"})) {
    return ProviderErrorKind::auth_failed;
  }
  if (any_code(body, {"not_found", "model_not_found", "not_found_error"})) return ProviderErrorKind::model_not_found;
  if (any_code(body, {"rate_limit_error", "resource_exhausted", "rate_limit_exceeded"})) {
    return ProviderErrorKind::rate_limited;
  }
  if (any_code(body, {"deadline_exceeded"})) return ProviderErrorKind::timeout;
  if (any_code(body, {"internal", "api_error", "unavailable", "server_error", "overloaded_error"})) {
    return ProviderErrorKind::unavailable;
  }
  switch (status) {
    case 400: return ProviderErrorKind::invalid_request;
    case 401:
    case 403: return ProviderErrorKind::auth_failed;
    case 404: return ProviderErrorKind::model_not_found;
    case 408:
    case 504: return ProviderErrorKind::timeout;
    case 429: return ProviderErrorKind::rate_limited;
    // Also takes unfollowed 3xx answers and unlisted 4xx ones such as 422.
    default: return ProviderErrorKind::unavailable;
  }
}

std::string_view status_text(long status) {
  switch (status) {
    case 400: return "bad request";
    case 401: return "invalid API key";
    case 403: return "forbidden (check API key permissions)";
    case 404: return "not found";
    case 429: return "rate limited (too many requests)";
    case 500: return "server error";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    default: return "HTTP error";
  }
}

Result<std::string, InferenceError> post_json(std::string_view label, const std::string& url,
                                              const HeaderList& headers, const std::string& body,
                                              core::Duration timeout) {
  const std::string who(label);
  CURLcode global = CURLE_OK;
  // Threads making their first call together wait here until the global setup has finished, so
  // none creates a handle halfway through it.
  std::call_once(curl_ready, [&] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyDeleter> easy(global == CURLE_OK ? curl_easy_init() : nullptr);
  if (!easy) {
    return std::unexpected(
        InferenceError::provider_failure(ProviderErrorKind::unavailable, who + ": cannot start an HTTP client"));
  }
  // Our content type first, then the provider's own headers in order; an
  // empty "Expect" keeps libcurl from waiting on "100 Continue" for large bodies.
  curl_slist* raw = curl_slist_append(nullptr, "content-type: application/json");
  // Appending to a non-empty list returns the same head, so `list` also frees the nodes added
  // below.
  std::unique_ptr<curl_slist, ListDeleter> list(raw);
  for (const auto& [name, value] : headers) {
    raw = curl_slist_append(list.get(), (name + ": " + value).c_str());
  }
  raw = curl_slist_append(list.get(), "Expect:");

  BodySink sink;
  std::array<char, CURL_ERROR_SIZE> detail{};
  CURL* e = easy.get();
  bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_millis(timeout)) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // A proxy from the environment must not capture calls to this machine.
  ok = ok && curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1") == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
  // libcurl keeps this pointer without copying the bytes, so `body` must stay alive and unchanged
  // until the transfer ends. The explicit size below means a zero byte does not cut it short.
  ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail.data()) == CURLE_OK;
  if (!ok || raw == nullptr) {
    return std::unexpected(
        InferenceError::provider_failure(ProviderErrorKind::unavailable, who + ": cannot prepare the request"));
  }

  const CURLcode code = curl_easy_perform(e);
  long status = 0;
  // Read even after a failed transfer: 0 means no status arrived, which selects between the two
  // failure forms below.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    if (status == 0) {
      const auto kind = code == CURLE_OPERATION_TIMEDOUT ? ProviderErrorKind::timeout : ProviderErrorKind::unavailable;
      return std::unexpected(InferenceError::provider_failure(kind, who + ": " + describe(code, detail.data())));
    }
    // A status arrived but the body did not complete; a time-out at this stage also becomes a read
    // failure, not the timeout kind.
    const std::string reason = sink.over_limit ? "response body exceeds " + std::to_string(kMaxResponseBytes) + " bytes"
                                               : describe(code, detail.data());
    return std::unexpected(InferenceError::provider(who + ": failed to read response: " + reason));
  }
  // Comes before the status check, so a 500 with a malformed body is reported as a read failure
  // and is never classified.
  if (!settings::is_valid_utf8(sink.text)) {
    return std::unexpected(InferenceError::provider(who + ": failed to read response: body is not valid UTF-8"));
  }
  if (status >= 200 && status <= 299) return std::move(sink.text);

  // With label "OpenAI", a 429 without a usable message reads "OpenAI: rate limited (too many
  // requests) (HTTP 429)".
  const ErrorBody parsed = ErrorBody::parse(sink.text);
  const std::string text = parsed.message ? *parsed.message : std::string(status_text(status));
  return std::unexpected(InferenceError::provider_failure(classify_failure(status, parsed),
                                                          who + ": " + text + " (HTTP " + std::to_string(status) + ")"));
}

}  // namespace morvex::inference::provider
