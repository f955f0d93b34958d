// Warning delivery: the installed capture or one line on standard error.
#include "storage/service/service_warning.h"

#include <unistd.h>

#include <mutex>

namespace morvex::storage::service {

namespace {
std::mutex warning_mutex;
ScopedWarningCapture* current_capture = nullptr;  // guarded by warning_mutex
}  // namespace

std::string format_warning(const ServiceWarning& warning) {
  std::string line = "warning: " + warning.message;
  for (const auto& [field, value] : warning.fields) line += " " + field + "=" + value;
  return line;
}

void emit_warning(ServiceWarning warning) {
  {
    const std::lock_guard lock(warning_mutex);
    if (current_capture != nullptr) {
      current_capture->warnings_.push_back(std::move(warning));
      return;
    }
  }
  const std::string line = format_warning(warning) + "\n";
  // One write so concurrent lines do not interleave; a failed diagnostic write has nowhere to go.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

ScopedWarningCapture::ScopedWarningCapture() {
  const std::lock_guard lock(warning_mutex);
  previous_ = current_capture;
  current_capture = this;
}

ScopedWarningCapture::~ScopedWarningCapture() {
  const std::lock_guard lock(warning_mutex);
  current_capture = previous_;
}

std::vector<ServiceWarning> ScopedWarningCapture::warnings() const {
  const std::lock_guard lock(warning_mutex);
  return warnings_;
}

}  // namespace morvex::storage::service
