// Rendering of the storage API's error.
#include "storage/api/storage_api_error.h"

namespace morvex::storage::api {

std::string StorageApiError::to_string() const {
  switch (kind_) {
    case Kind::InvalidArgument:
      return "invalid storage API argument " + std::string(field_) + ": " + std::string(reason_);
  }
  return {};
}

std::string_view StorageApiError::code() const {
  switch (kind_) {
    case Kind::InvalidArgument:
      return "invalid_argument.storage_api.argument";
  }
  return {};
}

std::string_view name(StorageApiError::Kind kind) {
  switch (kind) {
    case StorageApiError::Kind::InvalidArgument:
      return "invalid_argument";
  }
  return "unknown";
}

std::string debug_string(const StorageApiError& error) {
  return "InvalidArgument { field: \"" + std::string(error.field()) + "\", reason: \"" + std::string(error.reason()) +
         "\" }";
}

}  // namespace morvex::storage::api
