// The URL parser of url.h: a direct reading of the Standard's state machine
// for the parts it holds, percent-encoding sets included.
#include "core/url.h"

#include <array>
#include <cstdio>

namespace morvex::core {
namespace {

using url_Byte = unsigned char;

bool url_is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool url_is_digit(char c) { return c >= '0' && c <= '9'; }
int url_hex_value(char c) {
  if (url_is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char url_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Serves three uses: deciding whether a scheme is special, dropping a port that equals the
// default, and answering port_or_known_default(). Adding a scheme here therefore also makes it
// special, which changes how its slashes, host and path are parsed. The match is case-sensitive;
// read_scheme has already lowercased the scheme.
std::optional<uint16_t> url_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
// "file" has no default port, so it is named separately.
bool url_special_scheme(std::string_view scheme) { return url_default_port(scheme).has_value() || scheme == "file"; }

// The Standard's percent-encode sets, each a superset of the one before.
enum class url_EncodeSet : uint8_t { c0_control, fragment, query, special_query, path, userinfo };

// True when the byte must be written as %XX under the set. The percent sign is in none of the
// sets, so escapes already in the input pass through unchanged and are not encoded twice.
bool url_in_set(url_Byte b, url_EncodeSet set) {
  // Control bytes, DEL and all non-ASCII bytes are encoded under every set, so the switch only
  // sees 0x20 to 0x7e.
  if (b < 0x20 || b > 0x7e) return true;
  const auto c = static_cast<char>(b);
  switch (set) {
    case url_EncodeSet::userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
          c == '^' || c == '|')
        return true;
      // The userinfo set adds its characters to the path set, which in turn adds to the query set.
      // The case order carries this, so moving a case changes the sets.
      [[fallthrough]];
    case url_EncodeSet::path:
      if (c == '?' || c == '`' || c == '{' || c == '}') return true;
      [[fallthrough]];
    case url_EncodeSet::query:
    case url_EncodeSet::special_query:
      if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
      // The apostrophe is encoded only for special schemes. Path and userinfo also arrive here by
      // falling through, and they leave it as it is.
      return set == url_EncodeSet::special_query && c == '\'';
    case url_EncodeSet::fragment:
      // The fragment set stands outside the fall-through chain: it holds the backtick, which the
      // query set lacks, and lacks '#', so a second '#' inside a fragment stays literal.
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case url_EncodeSet::c0_control:
      return false;
  }
  return false;
}

std::string url_encode(std::string_view text, url_EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The unsigned value matters: with a signed char, a byte of 0x80 or above would give a
    // negative index into kHex.
    const auto b = static_cast<url_Byte>(c);
    if (url_in_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

std::string url_percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is kept literally: "%41" becomes "A", while "%4" at
    // the end of the text and "%zz" stay as they are.
    if (text[i] == '%' && i + 2 < text.size() && url_hex_value(text[i + 1]) >= 0 && url_hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(url_hex_value(text[i + 1]) * 16 + url_hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool url_forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Stricter than the host check, for special schemes. It runs after percent-decoding, so a '%'
// still present came from a broken or doubly encoded escape and is refused.
bool url_forbidden_domain_char(char c) {
  const auto b = static_cast<url_Byte>(c);
  return url_forbidden_host_char(c) || b < 0x20 || c == '%' || b == 0x7f;
}

UrlError url_invalid_ipv4() { return UrlError("invalid IPv4 address"); }
UrlError url_invalid_ipv6() { return UrlError("invalid IPv6 address"); }

// One part of an IPv4 address: decimal, 0x hexadecimal or 0 octal; none
// when it is no such number. Values saturate above 2^40, which every
// caller refuses anyway.
std::optional<uint64_t> url_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // The prefix is removed before the digits are read, so "0x" alone leaves no digits and counts as
  // 0. A lone "0" is decimal, since both prefixes need at least two characters.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    const int digit = url_hex_value(c);
    // Hex digits are decoded for every radix and then bounded by it, so "08" and "1a" are both no
    // number.
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Once above 2^40 the value stops growing, so a long digit string cannot overflow 64 bits, yet
    // it still exceeds the largest limit in url_parse_ipv4, 2^32.
    value = value > (uint64_t{1} << 40) ? value : value * radix + digit;
  }
  return value;
}

// Always returns at least one part, which lets callers use back() at once: an empty text gives one
// empty part, and "a." gives "a" and "". The parts are views into `text` and must not outlive it.
std::vector<std::string_view> url_split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Decides whether a domain has to be read as an IPv4 address. One trailing dot is ignored, so
// "1.2.3.4." counts.
bool url_ends_in_a_number(std::string_view domain) {
  auto parts = url_split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && url_is_digit(c);
  // The digit test catches parts that are no valid number: "a.09" ends in digits but 09 is bad
  // octal, so it goes to url_parse_ipv4 and fails there instead of passing as a name.
  return all_digits || url_ipv4_number(last).has_value();
}

Result<std::string, UrlError> url_parse_ipv4(std::string_view domain) {
  auto parts = url_split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // This limit also keeps the shift by 5 - numbers.size() below from going negative.
  if (parts.size() > 4) return std::unexpected(url_invalid_ipv4());
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = url_ipv4_number(part);
    if (!number) return std::unexpected(url_invalid_ipv4());
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(url_invalid_ipv4());
  }
  // With n parts the last one spans 5 - n bytes: a single part may reach 2^32 - 1, and the last of
  // four only 255.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::unexpected(url_invalid_ipv4());
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// Parses the text between the brackets into eight 16-bit pieces and writes them back in short
// lowercase form with brackets. An IPv4 tail is folded into the last two pieces.
Result<std::string, UrlError> url_parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  // Index of the first piece after "::", unset while none has been seen. Its being set is also
  // what refuses a second "::".
  std::optional<size_t> compress;
  size_t p = 0;
  // Reads past the end give a NUL, which is neither a hex digit, a colon nor a dot, so the
  // lookahead needs no bounds checks of its own.
  auto at = [&](size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::unexpected(url_invalid_ipv6());
    p += 2;
    // The "::" itself takes up one zero piece, hence the increment before storing. A leading "::"
    // leaves address[0] at zero and sets both values to 1.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::unexpected(url_invalid_ipv6());
    if (in[p] == ':') {
      if (compress) return std::unexpected(url_invalid_ipv6());
      ++p;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && url_hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<uint32_t>(url_hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 tail needs two pieces, so it may start at piece 6 at the latest.
      if (length == 0 || piece > 6) return std::unexpected(url_invalid_ipv6());
      // The digits just read as hex are the first decimal number, so they are read again from
      // their start.
      p -= length;
      int numbers_seen = 0;
      while (p < in.size()) {
        if (numbers_seen > 0) {
          if (in[p] != '.' || numbers_seen >= 4) return std::unexpected(url_invalid_ipv6());
          ++p;
        }
        if (!url_is_digit(at(p))) return std::unexpected(url_invalid_ipv6());
        std::optional<uint32_t> part;
        while (url_is_digit(at(p))) {
          const auto digit = static_cast<uint32_t>(at(p) - '0');
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            // A digit after a leading zero is refused, so "01" is not accepted as 1 or taken as
            // octal.
            return std::unexpected(url_invalid_ipv6());
          } else {
            *part = *part * 10 + digit;
          }
          if (*part > 255) return std::unexpected(url_invalid_ipv6());
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::unexpected(url_invalid_ipv6());
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" is refused; the second colon of "::"
      // is handled at the top of the loop.
      if (p >= in.size()) return std::unexpected(url_invalid_ipv6());
    } else if (p < in.size()) {
      return std::unexpected(url_invalid_ipv6());
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros between. For
    // "1::2" the array starts as 1, 0, 2 with compress 2 and piece 3, so one swap exchanges
    // address[2] with address[7].
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::unexpected(url_invalid_ipv6());
  }
  // The first longest run of two or more zero pieces is written as "::".
  size_t best_start = 8, best_length = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting best_length at 1 leaves a lone zero piece uncompressed, and the strict comparison
    // keeps the earlier of two equal runs. A best_start of 8 means no run was found.
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // Every earlier piece has already written its trailing colon, so one more completes the
      // "::", except at the start, where none precedes it.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%x", address[i]);
    out += buffer;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Returns the host in the form that is stored. Brackets mean IPv6 for any scheme; otherwise a
// non-special host is only checked and encoded, while a special one is decoded, lowercased and
// possibly read as IPv4.
Result<std::string, UrlError> url_parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::unexpected(url_invalid_ipv6());
    return url_parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input) {
      if (url_forbidden_host_char(c)) return std::unexpected(UrlError("invalid domain character"));
    }
    return url_encode(input, url_EncodeSet::c0_control);
  }
  // Decoding comes before the checks, so an escaped delimiter is caught as well: "a%2Fb" decodes
  // to "a/b" and is refused.
  std::string domain = url_percent_decode(input);
  for (char& c : domain) {
    // International names are not converted but refused, whether written as raw bytes or as
    // escapes.
    if (static_cast<url_Byte>(c) >= 0x80) return std::unexpected(UrlError("invalid international domain name"));
    c = url_lower(c);
    if (url_forbidden_domain_char(c)) return std::unexpected(UrlError("invalid domain character"));
  }
  if (domain.empty()) return std::unexpected(UrlError("empty host"));
  if (url_ends_in_a_number(domain)) return url_parse_ipv4(domain);
  return domain;
}

bool url_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escaped dots count as dots, in either case. The length check avoids building a lowercase copy of
// ordinary long segments.
bool url_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l;
  for (char c : s) l += url_lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

// The states of the Standard merged into straight-line steps over the input;
// each method reads the rest of the input from its state on.
class UrlParser {
 public:
  // Trims and cleans the input, takes off a scheme if there is one, and hands the rest to the
  // method for the state that follows. Each of those fills in its part of `url` and passes it on
  // by value, ending in query_fragment. `base` may be null and is only read.
  static Result<Url, UrlError> run(std::string_view raw, const Url* base) {
    size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<url_Byte>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<url_Byte>(raw[end - 1]) <= 0x20) --end;
    std::string input;
    for (char c : raw.substr(begin, end - begin)) {
      if (c != '\t' && c != '\n' && c != '\r') input += c;
    }
    // `rest` and the views cut from it point into the local `input`, so whatever goes into the Url
    // must be a copy of the text.
    std::string_view rest = input;
    Url url;
    if (auto scheme = read_scheme(rest)) {
      url.scheme_ = std::move(*scheme);
      if (url.scheme_ == "file") return std::unexpected(UrlError("file URLs are not supported"));
      if (url.is_special()) {
        if (base && base->scheme_ == url.scheme_ && !(rest.size() >= 1 && is_slash(rest[0], true))) {
          return relative(std::move(url), rest, *base);
        }
        while (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
        return authority(std::move(url), rest);
      }
      if (rest.starts_with("//")) return authority(std::move(url), rest.substr(2));
      if (rest.starts_with('/')) return path_query_fragment(std::move(url), rest.substr(1));
      const size_t stop = rest.find_first_of("?#");
      // With no slash after a non-special scheme the path is one opaque string, as in
      // "mailto:a@b", and not a list of segments.
      url.opaque_path_ = url_encode(rest.substr(0, stop), url_EncodeSet::c0_control);
      return query_fragment(std::move(url), stop == std::string_view::npos ? "" : rest.substr(stop));
    }
    if (!base) return std::unexpected(UrlError("relative URL without a base"));
    if (base->opaque_path_) {
      // An opaque path has no segments to resolve against, so only a fragment can be joined to it;
      // scheme, path and query are the base's.
      if (!rest.starts_with('#')) return std::unexpected(UrlError("relative URL with a cannot-be-a-base base"));
      url = *base;
      url.fragment_.reset();
      return query_fragment(std::move(url), rest);
    }
    url.scheme_ = base->scheme_;
    return relative(std::move(url), rest, *base);
  }

 private:
  static bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

  // A scheme and its colon, taken off `rest`; none leaves `rest` as it was.
  static std::optional<std::string> read_scheme(std::string_view& rest) {
    // A scheme must begin with a letter and end at a colon. "example.com/a" has none, but
    // "localhost:8080" is read as the scheme "localhost".
    if (rest.empty() || !url_is_alpha(rest[0])) return std::nullopt;
    size_t i = 1;
    while (i < rest.size() && (url_is_alpha(rest[i]) || url_is_digit(rest[i]) || rest[i] == '+' || rest[i] == '-' ||
                               rest[i] == '.'))
      ++i;
    if (i >= rest.size() || rest[i] != ':') return std::nullopt;
    std::string scheme;
    for (char c : rest.substr(0, i)) scheme += url_lower(c);
    rest.remove_prefix(i + 1);
    return scheme;
  }

  static void copy_authority(Url& url, const Url& base) {
    url.username_ = base.username_;
    url.password_ = base.password_;
    url.host_ = base.host_;
    url.port_ = base.port_;
  }

  // Resolves `rest` against `base`; `url` comes in with only its scheme set. The more `rest`
  // specifies, the less is inherited: "//h" takes only the scheme, "/p" adds the authority, and
  // "?q" the path too. The base's fragment is never inherited.
  static Result<Url, UrlError> relative(Url url, std::string_view rest, const Url& base) {
    const bool special = url.is_special();
    if (!rest.empty() && is_slash(rest[0], special)) {
      if (rest.size() >= 2 && is_slash(rest[1], special)) {
        rest.remove_prefix(2);
        if (special) {
          while (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
        }
        return authority(std::move(url), rest);
      }
      copy_authority(url, base);
      return path_query_fragment(std::move(url), rest.substr(1));
    }
    copy_authority(url, base);
    url.path_ = base.path_;
    if (rest.empty() || rest[0] == '#') {
      // An empty or fragment-only reference is the one case that keeps the base's query.
      url.query_ = base.query_;
      return query_fragment(std::move(url), rest);
    }
    if (rest[0] == '?') return query_fragment(std::move(url), rest);
    // The base's last segment is replaced, not extended: "c" joined to "/a/b" gives "/a/c", and
    // joined to "/a/b/" gives "/a/b/c", since a trailing slash is held as an empty last segment.
    if (!url.path_.empty()) url.path_.pop_back();
    return path_query_fragment(std::move(url), rest);
  }

  static Result<Url, UrlError> authority(Url url, std::string_view rest) {
    const bool special = url.is_special();
    // A backslash ends the authority of special schemes only, matching is_slash. If the two
    // disagreed, host and path would split at different places.
    const size_t end = rest.find_first_of(special ? "/?#\\" : "/?#");
    std::string_view auth = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last '@' ends the user info, so earlier ones belong to it and are stored as %40. The
    // first colon inside it separates name from password.
    const size_t at = auth.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = auth.substr(0, at);
      const size_t colon = userinfo.find(':');
      url.username_ = url_encode(userinfo.substr(0, colon), url_EncodeSet::userinfo);
      if (colon != std::string_view::npos) url.password_ = url_encode(userinfo.substr(colon + 1), url_EncodeSet::userinfo);
      auth.remove_prefix(at + 1);
      if (auth.empty()) return std::unexpected(UrlError("empty host"));
    }
    size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (size_t i = 0; i < auth.size() && colon == std::string_view::npos; ++i) {
      if (auth[i] == '[') in_brackets = true;
      if (auth[i] == ']') in_brackets = false;
      // Colons inside brackets belong to an IPv6 address: in "[::1]:80" only the one after the
      // bracket starts the port.
      if (auth[i] == ':' && !in_brackets) colon = i;
    }
    const std::string_view host = auth.substr(0, colon);
    if (host.empty()) {
      if (special || colon != std::string_view::npos || at != std::string_view::npos) {
        return std::unexpected(UrlError("empty host"));
      }
      url.host_ = "";
    } else {
      MORVEX_ASSIGN_OR_RETURN(url.host_, url_parse_host(host, special));
    }
    if (colon != std::string_view::npos) {
      const std::string_view port = auth.substr(colon + 1);
      uint32_t value = 0;
      for (char c : port) {
        if (!url_is_digit(c)) return std::unexpected(UrlError("invalid port number"));
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checking after each digit also keeps the value from overflowing, however long the port
        // text is.
        if (value > 65535) return std::unexpected(UrlError("invalid port number"));
      }
      if (!port.empty() && url_default_port(url.scheme_) != static_cast<uint16_t>(value)) {
        url.port_ = static_cast<uint16_t>(value);
      }
    }
    // The path start: a special URL's path always begins with one separator.
    if (!rest.empty() && is_slash(rest[0], special)) rest.remove_prefix(1);
    else if (!special && (rest.empty() || rest[0] == '?' || rest[0] == '#')) return query_fragment(std::move(url), rest);
    return path_query_fragment(std::move(url), rest);
  }

  // Path segments appended to `url`'s path from `rest` (its leading
  // separator already taken), then the query and fragment.
  static Result<Url, UrlError> path_query_fragment(Url url, std::string_view rest) {
    const bool special = url.is_special();
    const size_t stop = rest.find_first_of("?#");
    std::string_view path = rest.substr(0, stop);
    rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop);
    while (true) {
      size_t sep = 0;
      while (sep < path.size() && !is_slash(path[sep], special)) ++sep;
      const std::string_view segment = path.substr(0, sep);
      const bool last = sep >= path.size();
      if (url_double_dot(segment)) {
        // ".." at the root has nothing to remove and is ignored, so a path cannot climb above it.
        if (!url.path_.empty()) url.path_.pop_back();
        // A dot segment at the end leaves a trailing slash, held as an empty segment: "a/.."
        // becomes "/", and "a/." becomes "/a/".
        if (last) url.path_.emplace_back();
      } else if (url_single_dot(segment)) {
        if (last) url.path_.emplace_back();
      } else {
        url.path_.push_back(url_encode(segment, url_EncodeSet::path));
      }
      if (last) break;
      path.remove_prefix(sep + 1);
    }
    return query_fragment(std::move(url), rest);
  }

  // `rest` is empty or starts with `?` or `#`.
  static Result<Url, UrlError> query_fragment(Url url, std::string_view rest) {
    if (rest.starts_with('?')) {
      const size_t hash = rest.find('#');
      // A bare "?" stores an empty query, which is distinct from none and is written back as "?".
      // Without a '?', query_ stays as the caller left it, which relative() relies on to keep the
      // base's query.
      url.query_ = url_encode(rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                          url.is_special() ? url_EncodeSet::special_query : url_EncodeSet::query);
      rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
    }
    if (rest.starts_with('#')) url.fragment_ = url_encode(rest.substr(1), url_EncodeSet::fragment);
    return url;
  }
};

Result<Url, UrlError> Url::parse(std::string_view input) { return UrlParser::run(input, nullptr); }

Result<Url, UrlError> Url::join(std::string_view input) const { return UrlParser::run(input, this); }

bool Url::is_special() const { return url_special_scheme(scheme_); }

// The stored port is never the scheme's default, so this is the way to get the port to connect to;
// it is empty for a scheme with no default and no explicit port.
std::optional<uint16_t> Url::port_or_known_default() const { return port_ ? port_ : url_default_port(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) out += "/" + segment;
  return out;
}

std::string Url::to_string() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without a host, a path starting with an empty segment would print as "//x" and be read back
    // as a host. The "/." prefix prevents that, and parsing drops it again as a single-dot
    // segment.
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

Url Url::without_user_info() const {
  Url out = *this;
  out.username_.clear();
  out.password_.clear();
  return out;
}

// The query is stored as given, without encoding, so the caller passes it already encoded and
// without the '?'. An empty optional removes the query; the fragment is kept either way.
Url Url::with_query(std::optional<std::string> query) const {
  Url out = *this;
  out.query_ = std::move(query);
  return out;
}

}  // namespace morvex::core
