// Process-wide trace switch and trace clock; both are function-local statics,
// whose initialisation C++ makes safe under concurrent first use.
#include "storage/debug_trace.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace morvex::storage::debug_trace {

bool enabled() {
  static const bool on = std::getenv(kTraceVariable) != nullptr;
  return on;
}

uint64_t elapsed_ms() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point start = Clock::now();
  const auto elapsed = Clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms <= 0) return 0;
  // A steady clock's count fits in int64; the conversion cannot exceed u64.
  return static_cast<uint64_t>(ms);
}

std::string format_line(uint64_t elapsed, std::string_view message) {
  std::string line = "WT t=";
  line += std::to_string(elapsed);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void trace(std::string_view message) {
  if (!enabled()) return;
  const std::string line = format_line(elapsed_ms(), message);
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a diagnostic line is not worth failing over
    written += static_cast<size_t>(n);
  }
}

}  // namespace morvex::storage::debug_trace
