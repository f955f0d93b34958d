// StorageApiError: the error the storage API shows its caller. Only the
// argument refusal exists so far; further kinds join the enum additively.
// Texts are static: values that vary travel in typed fields, never in the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvex::storage::api {

class StorageApiError {
 public:
  enum class Kind : uint8_t { InvalidArgument };

  // `field` names the argument; both texts must be static.
  static StorageApiError invalid_argument(std::string_view field, std::string_view reason) {
    return StorageApiError(Kind::InvalidArgument, field, reason);
  }

  Kind kind() const { return kind_; }
  std::string_view field() const { return field_; }
  std::string_view reason() const { return reason_; }

  // "invalid storage API argument <field>: <reason>"
  std::string to_string() const;
  std::string_view code() const;

  bool operator==(const StorageApiError&) const = default;

 private:
  StorageApiError(Kind kind, std::string_view field, std::string_view reason)
      : kind_(kind), field_(field), reason_(reason) {}
  Kind kind_;
  std::string_view field_;
  std::string_view reason_;
};

std::string_view name(StorageApiError::Kind kind);
std::string debug_string(const StorageApiError& error);

template <typename T>
using ApiResult = Result<T, StorageApiError>;

}  // namespace morvex::storage::api
