/*
 * Works out the path where an owner binds its socket and the path a client should try, starting
 * from the same database directory. Both sides canonicalise that directory first, so two spellings
 * of one existing directory lead to the same place. The client never recomputes the relocated
 * path: it follows the pointer file, so it still finds the socket when its environment variables
 * differ from the owner's.
 */
#include "executor/ipc/socket_location.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/fnv1a.h"

namespace morvex::executor::ipc {

namespace {

namespace fs = std::filesystem;

// A failed canonicalisation (missing directory, unreadable component) falls
// back to the path as given.
fs::path socket_canonical_or_given(const fs::path& path) {
  std::error_code error;
  // The error_code overload reports a missing directory through error instead of throwing.
  fs::path canonical = fs::canonical(path, error);
  if (error) return path;
  return canonical;
}

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool socket_location_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xe0) == 0xc0) {
      extra = 1;
      code = byte & 0x1f;
    } else if ((byte & 0xf0) == 0xe0) {
      extra = 2;
      code = byte & 0x0f;
    } else if ((byte & 0xf8) == 0xf0) {
      extra = 3;
      code = byte & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text is refused before the loop below reads past it.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Indexed by the number of continuation bytes: the smallest code point that needs that length.
    // The bytes C0 80 decode to 0, below the 0x80 that one continuation byte requires, so they are
    // refused as overlong.
    constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

bool socket_pointer_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Unicode white space beyond ASCII is rare in a path we wrote ourselves;
// trimming the ASCII set covers a trailing newline or spaces.
std::string_view socket_pointer_trim(std::string_view text) {
  while (!text.empty() && socket_pointer_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && socket_pointer_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool socket_path_exists(const fs::path& path) {
  // A path whose status cannot be read because it is missing counts as absent, without an
  // exception. The file's type is not looked at.
  std::error_code error;
  return fs::exists(fs::status(path, error));
}

fs::path socket_runtime_base() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) return fs::path(runtime);
  const char* tmp = std::getenv("TMPDIR");
  const fs::path temporary = tmp != nullptr ? fs::path(tmp) : fs::path("/tmp");
  const char* user = std::getenv("USER");
  const std::string name = user != nullptr && socket_location_valid_utf8(user) ? std::string(user) : "default";
  return temporary / ("morvex-" + name);
}

}  // namespace

std::string relocated_socket_name(std::string_view canonical_path) {
  char hex[17];
  // Sixteen zero-padded digits and the terminating null fill the 17 bytes exactly, so names have
  // one fixed length.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(core::fnv1a64(canonical_path)));
  return std::string(hex) + ".sock";
}

SocketBinding resolve_binding(const fs::path& database_path) {
  const fs::path canonical = socket_canonical_or_given(database_path);
  fs::path candidate = canonical / kSocketFileName;
  // The separator and morvex.sock add 12 bytes: a directory path of 87 bytes gives 99 and stays,
  // one of 88 gives 100 and is relocated.
  if (candidate.native().size() < kRelocatedSocketPathBytes) return SocketBinding{std::move(candidate), std::nullopt};
  return SocketBinding{socket_runtime_base() / "morvex" / relocated_socket_name(canonical.native()),
                       canonical / kPointerFileName};
}

std::optional<fs::path> resolve_connect(const fs::path& database_path) {
  const fs::path canonical = socket_canonical_or_given(database_path);
  fs::path in_directory = canonical / kSocketFileName;
  // A socket in the directory wins over a pointer file, which is then not even opened.
  if (socket_path_exists(in_directory)) return in_directory;
  std::ifstream pointer(canonical / kPointerFileName, std::ios::binary);
  if (!pointer) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(pointer)), std::istreambuf_iterator<char>());
  if (pointer.bad() || !socket_location_valid_utf8(text)) return std::nullopt;
  const std::string_view target = socket_pointer_trim(text);
  if (target.empty()) return std::nullopt;
  fs::path relocated{std::string(target)};
  // A pointer file can outlast the socket it names, so the target must exist now; otherwise the
  // client gets none.
  if (!socket_path_exists(relocated)) return std::nullopt;
  return relocated;
}

}  // namespace morvex::executor::ipc
