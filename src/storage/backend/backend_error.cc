// Names and renderings of backend errors.
#include "storage/backend/backend_error.h"

#include <cstdio>

namespace morvex::storage::backend {

std::string_view name(BackendErrorKind kind) {
  switch (kind) {
    case BackendErrorKind::NotFound: return "NotFound";
    case BackendErrorKind::AlreadyExists: return "AlreadyExists";
    case BackendErrorKind::PreconditionFailed: return "PreconditionFailed";
    case BackendErrorKind::PermissionDenied: return "PermissionDenied";
    case BackendErrorKind::InvalidObjectName: return "InvalidObjectName";
    case BackendErrorKind::InvalidRange: return "InvalidRange";
    case BackendErrorKind::UnsupportedOperation: return "UnsupportedOperation";
    case BackendErrorKind::CapabilityMismatch: return "CapabilityMismatch";
    case BackendErrorKind::Unavailable: return "Unavailable";
    case BackendErrorKind::Interrupted: return "Interrupted";
    case BackendErrorKind::MetadataMismatch: return "MetadataMismatch";
    case BackendErrorKind::Corruption: return "Corruption";
    case BackendErrorKind::NoSpace: return "NoSpace";
    case BackendErrorKind::Unknown: return "Unknown";
  }
  return "Unknown";
}

BackendError BackendError::unsupported(BackendCapability capability) {
  return BackendError(BackendErrorKind::UnsupportedOperation,
                      "backend does not support " + std::string(name(capability)));
}

std::string BackendError::debug_string() const {
  return "BackendError { kind: " + std::string(name(kind_)) + ", message: " + debug_quote(message_) + " }";
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace morvex::storage::backend
