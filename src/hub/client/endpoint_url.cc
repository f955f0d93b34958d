// Request URL building over the core URL parser.
#include "hub/client/endpoint_url.h"

namespace morvex::hub::client {

// The comparison is exact, so it counts on scheme() giving lower-case text.
Result<void, ClientError> check_base_url(const core::Url& base) {
  if (base.scheme() == "http" || base.scheme() == "https") return {};
  return std::unexpected(
      ClientError::invalid_url("base URL scheme must be http or https; got `" + base.scheme() + "`"));
}

Result<core::Url, ClientError> endpoint_url(const core::Url& base, std::string_view path) {
  auto joined = base.join(path);
  if (!joined) {
    return std::unexpected(ClientError::invalid_url("URL join failed for `" + std::string(path) + "` against `" +
                                                    base.without_user_info().to_string() +
                                                    "`: " + joined.error().to_string()));
  }
  return std::move(*joined);
}

std::string hub_url_text(const core::Url& base) {
  // User information goes before the text is built, so no later step sees it. Every trailing slash
  // is then dropped, not just one.
  std::string text = base.without_user_info().to_string();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Replaces whatever query `url` already had rather than adding to it.
core::Url with_query_pairs(const core::Url& url, std::span<const core::QueryPair> pairs) {
  if (pairs.empty()) return url.with_query(std::nullopt);
  return url.with_query(core::serialize_form(pairs));
}

Result<core::Url, ClientError> yanked_url(const core::Url& base, const std::optional<core::DateTime>& since) {
  MORVEX_ASSIGN_OR_RETURN(core::Url url, endpoint_url(base, "/v1/yanked"));
  if (!since) return with_query_pairs(url, {});
  // Formatting can fail, and the error is returned before any URL is built with a half-made query.
  auto rendered = core::format_rfc3339(*since);
  if (!rendered) {
    return std::unexpected(
        ClientError::invalid_url("formatting `since` timestamp failed: " + rendered.error().to_string()));
  }
  // The time goes through the form encoding because a zone such as +02:00 holds a `+`, which a
  // form decoder would read as a space.
  const std::vector<core::QueryPair> pairs = {{"since", std::move(*rendered)}};
  return with_query_pairs(url, pairs);
}

}  // namespace morvex::hub::client
