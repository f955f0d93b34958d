// The settings a hub client's HTTP connections are built from: user agent,
// the total request time-out (from the start of a request until its body is
// read), the connect time-out, the idle connection pool and the TLS floor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/duration.h"

namespace morvex::hub::client {

enum class TlsVersion : uint8_t { tls1_0, tls1_1, tls1_2, tls1_3 };

struct ClientConfig {
  std::string user_agent = "morvexhub-client/0.1.0";
  core::Duration timeout = core::Duration::from_secs(30);
  core::Duration connect_timeout = core::Duration::from_secs(10);
  // Idle connections kept for reuse (libcurl keeps one cache for all hosts;
  // a client speaks to one hub, so per host and in all are the same here).
  size_t pool_max_idle_per_host = 16;
  // With the default only TLS 1.3 is negotiated.
  TlsVersion min_tls_version = TlsVersion::tls1_3;
};

}  // namespace morvex::hub::client
