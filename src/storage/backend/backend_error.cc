// Names and renderings of backend errors.
#include "storage/backend/backend_error.h"

#include <cstdio>

#include "core/enum_names.h"

namespace morvex::storage::backend {

// Names the error kinds and renders a whole error as text. The message goes through the quoting
// function, so quotes or line breaks inside it cannot be mistaken for the rendering's own
// structure.
constexpr core::EnumName<BackendErrorKind> kBackendErrorKindNames[] = {
    {BackendErrorKind::NotFound, "NotFound"},
    {BackendErrorKind::AlreadyExists, "AlreadyExists"},
    {BackendErrorKind::PreconditionFailed, "PreconditionFailed"},
    {BackendErrorKind::PermissionDenied, "PermissionDenied"},
    {BackendErrorKind::InvalidObjectName, "InvalidObjectName"},
    {BackendErrorKind::InvalidRange, "InvalidRange"},
    {BackendErrorKind::UnsupportedOperation, "UnsupportedOperation"},
    {BackendErrorKind::CapabilityMismatch, "CapabilityMismatch"},
    {BackendErrorKind::Unavailable, "Unavailable"},
    {BackendErrorKind::Interrupted, "Interrupted"},
    {BackendErrorKind::MetadataMismatch, "MetadataMismatch"},
    {BackendErrorKind::Corruption, "Corruption"},
    {BackendErrorKind::NoSpace, "NoSpace"},
    {BackendErrorKind::Unknown, "Unknown"},
};
std::string_view name(BackendErrorKind kind) { return core::enum_name(kBackendErrorKindNames, kind, "Unknown"); }

BackendError BackendError::unsupported(BackendCapability capability) {
  // The snake_case display name goes into the message, so Lease gives "backend does not support
  // lease".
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
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, pass the test and be escaped. With it, bytes from 0x80 up are copied unchanged.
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
