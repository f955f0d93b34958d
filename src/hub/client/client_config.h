// The settings a hub client's HTTP connections are built from: user agent,
// the total request time-out (from the start of a request until its body is
// read), the connect time-out, the idle connection pool and the TLS floor;
// and the most bytes of an answer the client reads whole (every answer but
// an object body, which streams into its sink).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/duration.h"

namespace morvex::hub::client {

// The default bound on an answer read whole: far above any catalogue page,
// card or manifest a hub sends, far below what would strain a process.
inline constexpr uint64_t kMaxAnswerBytes = uint64_t{64} << 20;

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
  // Any answer but an object body longer than this is refused.
  uint64_t max_answer_bytes = kMaxAnswerBytes;
};

}  // namespace morvex::hub::client
