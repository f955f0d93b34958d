// Warning events of the durable object services: a message and named fields,
// for conditions that weaken a guarantee without failing the operation (an
// unreadable WAL watermark, for one). They go to standard error unless a
// capture is installed, which is how tests and hosts observe them.
//
// Any thread may emit; one mutex guards the installed capture.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace morvex::storage::service {

struct ServiceWarning {
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  bool operator==(const ServiceWarning&) const = default;
};

// "warning: <message> object=<...> source=<...>"
std::string format_warning(const ServiceWarning& warning);

void emit_warning(ServiceWarning warning);

// While alive, every warning of the process goes to this capture instead of
// standard error. Captures nest; the newest wins.
class ScopedWarningCapture {
 public:
  ScopedWarningCapture();
  ~ScopedWarningCapture();
  ScopedWarningCapture(const ScopedWarningCapture&) = delete;
  ScopedWarningCapture& operator=(const ScopedWarningCapture&) = delete;

  std::vector<ServiceWarning> warnings() const;

 private:
  friend void emit_warning(ServiceWarning warning);
  ScopedWarningCapture* previous_;
  std::vector<ServiceWarning> warnings_;  // guarded by the module mutex
};

}  // namespace morvex::storage::service
