// The request URLs of the hub client: the base URL check, the joining of an
// endpoint path onto the base, and the query of a request. Every endpoint
// path starts with `/`, so it replaces the base's path and query while
// scheme, user information, host and port stay (a base of "http://h/api/"
// sends "/v1/info" to the root of h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/form_urlencoded.h"
#include "core/url.h"
#include "hub/client/client_error.h"

namespace morvex::hub::client {

// A base URL whose scheme is neither http nor https is InvalidUrl.
Result<void, ClientError> check_base_url(const core::Url& base);

// InvalidUrl "URL join failed for `{path}` against `{base}`: {reason}"; the
// base is shown without its user information.
Result<core::Url, ClientError> endpoint_url(const core::Url& base, std::string_view path);

// The hub's base URL as it is shown and stored (a clone's remote origin):
// without user information, which may hold a password, and without trailing
// `/` ("http://h:1/" gives "http://h:1").
std::string hub_url_text(const core::Url& base);

// `url` with `pairs` as its form-encoded query; no pairs leaves no `?`.
core::Url with_query_pairs(const core::Url& url, std::span<const core::QueryPair> pairs);

// The yanked-list request: "/v1/yanked", with `since=<RFC 3339>` when given.
// A time that has no RFC 3339 form is InvalidUrl
// "formatting `since` timestamp failed: {reason}".
Result<core::Url, ClientError> yanked_url(const core::Url& base, const std::optional<core::DateTime>& since);

}  // namespace morvex::hub::client
