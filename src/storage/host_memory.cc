// Host memory probe: override variable, /proc/meminfo, cgroup v2 then v1.
#include "storage/host_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "storage/format/byte_codec.h"

namespace morvex::storage {

// With 1024 host bytes and no limit the text is "HostMemoryProbe { host_bytes: Some(1024),
// cgroup_limit_bytes: None }".
std::string debug_string(const HostMemoryProbe& probe) {
  auto field = [](const std::optional<uint64_t>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
  };
  return "HostMemoryProbe { host_bytes: " + field(probe.host_bytes) +
         ", cgroup_limit_bytes: " + field(probe.cgroup_limit_bytes) + " }";
}

namespace host_memory {
namespace {

// Length of the white space character starting at `pos`, or 0.
size_t white_space_at(std::string_view text, size_t pos) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  // `pos` must be inside the text: the byte there is read without a check.
  const size_t left = text.size() - pos;
  const uint8_t c = b(pos);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && left >= 2 && (b(pos + 1) == 0x85 || b(pos + 1) == 0xa0)) return 2;
  // The characters left to test all take three bytes.
  if (left < 3) return 0;
  const uint8_t c1 = b(pos + 1), c2 = b(pos + 2);
  if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;                      // U+1680
  if (c == 0xe2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf))
    return 3;                                                               // U+2000..200A, 2028, 2029, 202F
  if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;                      // U+205F
  if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;                      // U+3000
  return 0;
}

// Length of a white space character ending exactly at `end`, or 0. In valid
// UTF-8 a suffix match cannot start inside another character.
size_t white_space_before(std::string_view text, size_t end) {
  // Tries one to three bytes back, and the character found must fill the whole distance. For " x"
  // the two-byte try finds a space of length 1, which does not reach the end and is not counted.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (white_space_at(text, end - len) == len) return len;
  }
  return 0;
}

// The whole file as UTF-8 text, or nothing when it cannot be read or is not text.
std::optional<std::string> read_text_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  // Reads until end of file, as one read may return only part of the content.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data came; try again.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // The white space tests match raw bytes and rely on valid UTF-8.
  if (!format::is_valid_utf8(format::as_bytes(content))) return std::nullopt;
  return content;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t len = white_space_at(text, begin);
    if (len == 0) break;
    begin += len;
  }
  size_t end = text.size();
  // Text of white space alone leaves `end` equal to `begin`, and the result is empty. The result
  // is a view into the caller's text.
  while (end > begin) {
    const size_t len = white_space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
  // Only one sign is dropped: "+5" gives 5, while "+" and "++5" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before it can happen. After 1844674407370955161 the digit 5 still fits
    // and gives UINT64_MAX; the digit 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// "MemAvailable:   16384 kB" gives 16384 * 1024 = 16,777,216 bytes. The label must start the line.
std::optional<uint64_t> parse_meminfo_available(std::string_view line) {
  constexpr std::string_view kLabel = "MemAvailable:";
  if (line.size() < kLabel.size() || line.substr(0, kLabel.size()) != kLabel) return std::nullopt;
  const std::string_view rest = line.substr(kLabel.size());
  // The first two white-space separated tokens: the number and its unit.
  std::string_view tokens[2];
  size_t found = 0;
  size_t pos = 0;
  // Anything after the second token is ignored.
  while (pos < rest.size() && found < 2) {
    if (const size_t ws = white_space_at(rest, pos); ws != 0) {
      pos += ws;
      continue;
    }
    const size_t start = pos;
    while (pos < rest.size() && white_space_at(rest, pos) == 0) ++pos;
    tokens[found++] = rest.substr(start, pos - start);
  }
  if (found == 0) return std::nullopt;
  const std::optional<uint64_t> number = parse_decimal_u64(tokens[0]);
  if (!number) return std::nullopt;
  // A number without a unit counts as kB. Units are matched exactly, so "KB" is refused below.
  const std::string_view unit = found == 2 ? tokens[1] : std::string_view("kB");
  if (unit == "kB") {
    // At the bound the product is 2^64 - 1024; one kB more would wrap to 0.
    if (*number > kMaxMeminfoKib) return std::nullopt;
    return *number * 1024;
  }
  if (unit == "B") return *number;
  return std::nullopt;
}

std::optional<uint64_t> parse_cgroup_limit(std::string_view text) {
  // Trimming drops the newline that ends the file's text. The word "max", which cgroup v2 writes
  // for no limit, is not a number and so gives nothing.
  const std::optional<uint64_t> value = parse_decimal_u64(trim_white_space(text));
  if (!value || *value >= kCgroupUnlimitedBound) return std::nullopt;
  return value;
}

ProbeSources ProbeSources::from_host() {
  ProbeSources sources;
  // A variable that is set but empty is still present here; it fails to parse later and the probe
  // goes on to the host files.
  if (const char* value = std::getenv(kOverrideVariable)) sources.override_value = value;
  sources.meminfo_path = kMeminfoPath;
  sources.cgroup_v2_path = kCgroupV2LimitPath;
  sources.cgroup_v1_path = kCgroupV1LimitPath;
  return sources;
}

HostMemoryProbe probe() { return probe(ProbeSources::from_host()); }

HostMemoryProbe probe(const ProbeSources& sources) {
  HostMemoryProbe result;
  // A usable override ends the probe at once: no file is read and the cgroup limit stays absent,
  // so it cannot lower the override. An unusable one is passed over without an error.
  if (sources.override_value && format::is_valid_utf8(format::as_bytes(*sources.override_value))) {
    if (const auto value = parse_decimal_u64(trim_white_space(*sources.override_value))) {
      result.host_bytes = value;
      return result;
    }
  }

  if (const auto meminfo = read_text_file(sources.meminfo_path)) {
    std::string_view text = *meminfo;
    // Goes line by line until one yields a figure. A last line without a newline is still parsed,
    // because substr with npos takes the rest of the text.
    while (!result.host_bytes) {
      const size_t newline = text.find('\n');
      result.host_bytes = parse_meminfo_available(text.substr(0, newline));
      if (newline == std::string_view::npos) break;
      text.remove_prefix(newline + 1);
    }
  }

  // The v1 file is read only when v2 gave no limit, whether it was unreadable, unlimited or
  // malformed. If neither gives one, the field stays absent.
  for (const std::string* path : {&sources.cgroup_v2_path, &sources.cgroup_v1_path}) {
    if (const auto text = read_text_file(*path)) {
      result.cgroup_limit_bytes = parse_cgroup_limit(*text);
      if (result.cgroup_limit_bytes) break;
    }
  }
  return result;
}

}  // namespace host_memory
}  // namespace morvex::storage
