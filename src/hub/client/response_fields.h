// The parts of a refused hub answer that the client reads beside its problem
// document: the Retry-After and Content-Range headers, the yank detail of a
// 410, and the short excerpt of a body that error texts may carry. Every
// reader is strict and answers "none" rather than guessing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/date_time.h"
#include "core/duration.h"
#include "hub/client/response_headers.h"
#include "hub/protocol/yanked_list.h"

namespace morvex::hub::client {

// An optional `+`, then one or more decimal digits and nothing else (no
// blank, no sign `-`, no fraction), at most the largest u64.
std::optional<uint64_t> parse_whole_decimal(std::string_view text);

// Retry-After as whole seconds: an optional `+` and decimal digits, nothing
// else (no blank, no fraction, no HTTP-date), at most the largest u64.
std::optional<core::Duration> parse_retry_after(const ResponseHeaders& headers);

// The total after the last `/` of a "bytes ..." Content-Range; none for `*`.
std::optional<uint64_t> parse_content_range_total(const ResponseHeaders& headers);

struct YankDetail {
  core::DateTime yanked_at;
  protocol::YankReason reason = protocol::YankReason::other;
  bool operator==(const YankDetail&) const = default;
};

// "yanked_at=<RFC 3339>; reason=<wire word>", exactly.
std::optional<YankDetail> parse_yank_detail(std::string_view detail);

// At most the first 200 bytes of `body` as text, each invalid UTF-8 sequence
// (also one cut at the limit) replaced by U+FFFD, then U+2026 when the body
// is longer.
std::string excerpt(std::span<const uint8_t> body);

}  // namespace morvex::hub::client
