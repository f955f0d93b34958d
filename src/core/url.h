// URLs after the WHATWG URL Standard: parsing, joining a reference onto a base
// URL, and serialisation. The hub client keeps its base URL in this form and
// joins each endpoint path onto it, so an absolute path such as "/v1/info"
// replaces the base's path (a base of "http://h/api/" still sends it to the
// root of h) while scheme, user information, host and port stay.
//
// Held: the special schemes http, https, ws, wss and ftp with their hosts
// (domains lowered, IPv4 in every form the Standard reads, bracketed IPv6),
// ports (the scheme's default dropped), paths with `.` and `..` segments
// resolved, query and fragment, each percent-encoded by the Standard's sets;
// other schemes with an opaque host or an opaque path. Not held: `file` URLs
// and international domain names (a host with a non-ASCII character is
// refused rather than mapped through IDNA).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/text_error.h"

namespace morvex::core {

using UrlError = TextError<struct UrlErrorTag>;

class Url {
 public:
  static Result<Url, UrlError> parse(std::string_view input);
  // `input` read as a reference relative to this URL.
  Result<Url, UrlError> join(std::string_view input) const;

  // Lower case, without the colon.
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Serialised host: a domain, an IPv4 address, "[...]" for IPv6; none for
  // a URL without an authority.
  const std::optional<std::string>& host() const { return host_; }
  // The port written in the URL unless it is the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  std::optional<uint16_t> port_or_known_default() const;
  std::string path() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;

  // The serialised URL (the Standard's href).
  std::string to_string() const;
  // The same URL without username and password: credentials never go into
  // stored records, messages or logs.
  Url without_user_info() const;
  // The same URL with its query replaced by `query`, which must already be
  // encoded (a form serialisation is); none removes the `?`.
  Url with_query(std::optional<std::string> query) const;

  bool operator==(const Url& other) const { return to_string() == other.to_string(); }

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;           // hierarchical path segments
  std::optional<std::string> opaque_path_;  // "mailto:x" style, then path_ is unused
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace morvex::core
