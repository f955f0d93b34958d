// Readers of the headers and texts of a refused hub answer.
#include "hub/client/response_fields.h"

namespace morvex::hub::client {
namespace {

constexpr size_t answer_kExcerptBytes = 200;
constexpr std::string_view answer_kReplacement = "\xef\xbf\xbd";
constexpr std::string_view answer_kEllipsis = "\xe2\x80\xa6";

// A header value made only of tab and visible ASCII, as HTTP allows.
bool answer_visible_ascii(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return false;
  }
  return true;
}

// Length of the valid UTF-8 sequence at the start of `bytes`, or the length
// of its longest valid prefix negated (at least 1) when it is broken.
int answer_utf8_sequence(std::span<const uint8_t> bytes) {
  const uint8_t lead = bytes[0];
  if (lead < 0x80) return 1;
  int length = 0;
  uint8_t low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<size_t>(i) >= bytes.size()) return -i;
    const uint8_t b = bytes[i];
    if (b < low || b > high) return -i;
    low = 0x80, high = 0xbf;
  }
  return length;
}

}  // namespace

std::optional<uint64_t> parse_whole_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<core::Duration> parse_retry_after(const ResponseHeaders& headers) {
  const auto value = headers.first("Retry-After");
  if (!value || !answer_visible_ascii(*value)) return std::nullopt;
  const auto seconds = parse_whole_decimal(*value);
  if (!seconds) return std::nullopt;
  return core::Duration::from_secs(*seconds);
}

std::optional<uint64_t> parse_content_range_total(const ResponseHeaders& headers) {
  const auto value = headers.first("Content-Range");
  if (!value || !answer_visible_ascii(*value) || !value->starts_with("bytes ")) return std::nullopt;
  const std::string_view rest = value->substr(6);
  const size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return parse_whole_decimal(rest.substr(slash + 1));
}

std::optional<YankDetail> parse_yank_detail(std::string_view detail) {
  const size_t split = detail.find("; ");
  if (split == std::string_view::npos) return std::nullopt;
  std::string_view left = detail.substr(0, split);
  std::string_view right = detail.substr(split + 2);
  if (!left.starts_with("yanked_at=") || !right.starts_with("reason=")) return std::nullopt;
  left.remove_prefix(10);
  right.remove_prefix(7);
  auto time = core::parse_rfc3339(left);
  if (!time) return std::nullopt;
  for (size_t i = 0; i < protocol::kYankReasonNames.size(); ++i) {
    if (right == protocol::kYankReasonNames[i]) return YankDetail{*time, static_cast<protocol::YankReason>(i)};
  }
  return std::nullopt;
}

std::string excerpt(std::span<const uint8_t> body) {
  std::span<const uint8_t> head = body.first(std::min(body.size(), answer_kExcerptBytes));
  std::string out;
  out.reserve(head.size() + answer_kEllipsis.size());
  while (!head.empty()) {
    const int length = answer_utf8_sequence(head);
    if (length > 0) {
      out.append(reinterpret_cast<const char*>(head.data()), static_cast<size_t>(length));
      head = head.subspan(static_cast<size_t>(length));
    } else {
      out += answer_kReplacement;
      head = head.subspan(static_cast<size_t>(-length));
    }
  }
  if (body.size() > answer_kExcerptBytes) out += answer_kEllipsis;
  return out;
}

}  // namespace morvex::hub::client
