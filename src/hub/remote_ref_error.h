// Why a clone could not record its origin in the database it made: the
// engine refused an operation (only its code travels on), or the path holds
// no database. Kept free of engine types so the clone's error can carry it.
#pragma once

#include <cstdint>
#include <string>

#include "core/layer_error.h"

namespace morvex::hub {

class RemoteRefError {
 public:
  enum class Kind : uint8_t { database_operation, no_database };

  static RemoteRefError database_operation(std::string code);
  static RemoteRefError no_database(std::string path);

  Kind kind() const { return shared_.kind(); }
  // The engine error's code, or the path.
  const std::string& text() const { return shared_.payload(); }

  std::string to_string() const;
  bool operator==(const RemoteRefError&) const = default;

 private:
  using Shared = core::SharedErrorPayload<Kind, std::string>;
  explicit RemoteRefError(Shared shared) : shared_(std::move(shared)) {}

  Shared shared_;
};

}  // namespace morvex::hub
