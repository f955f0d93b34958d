// BackendError: the error of every backend operation other than publish and
// delete (which wrap it, see publish_outcome.h and delete_outcome.h). Callers
// branch on the kind; the message is for people.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/backend/backend_capability.h"

namespace morvex::storage::backend {

enum class BackendErrorKind : uint8_t {
  NotFound,
  AlreadyExists,
  PreconditionFailed,
  PermissionDenied,
  InvalidObjectName,
  InvalidRange,
  UnsupportedOperation,
  CapabilityMismatch,
  Unavailable,
  Interrupted,
  MetadataMismatch,
  Corruption,
  NoSpace,
  Unknown,
};

// Debug: the variant name ("NotFound").
std::string_view name(BackendErrorKind kind);
inline std::string debug_string(BackendErrorKind kind) { return std::string(name(kind)); }

class BackendError {
 public:
  BackendError(BackendErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // The refusal of an operation the backend lacks: UnsupportedOperation,
  // "backend does not support <capability>".
  static BackendError unsupported(BackendCapability capability);

  BackendErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // Display: the message alone.
  std::string to_string() const { return message_; }
  // `BackendError { kind: NotFound, message: "..." }`
  std::string debug_string() const;

  bool operator==(const BackendError&) const = default;

 private:
  BackendErrorKind kind_;
  std::string message_;
};

inline std::string to_string(const BackendError& e) { return e.to_string(); }
inline std::string debug_string(const BackendError& e) { return e.debug_string(); }

// Text in double quotes with '"', '\' and control characters escaped, as the
// Debug renderings of this layer show texts.
std::string debug_quote(std::string_view text);

}  // namespace morvex::storage::backend
