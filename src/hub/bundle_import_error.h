// Why a bundle import refused to build a database: the destination is taken,
// fetched objects are missing or do not match the manifest, the manifest or
// the control file is malformed, the engine failed to build the staged
// database (only its code and message travel on), or the file system failed.
// Kept free of engine types so the clone's error can carry it at hub level.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "core/layer_error.h"
#include "hub/protocol/hash.h"

namespace morvex::hub {

class BundleImportError {
 public:
  enum class Kind : uint8_t { target_exists, missing_objects, hash_mismatch, malformed, engine_stage, io };

  static BundleImportError target_exists(std::string path);
  static BundleImportError missing_objects(std::vector<protocol::Hash> hashes);
  // The hash the manifest declares for the object whose body differs.
  static BundleImportError hash_mismatch(protocol::Hash declared);
  static BundleImportError malformed(std::string text);
  // `code`: the engine error's code, or `hub_codes::kInternalImport`.
  static BundleImportError engine_stage(std::string code, std::string message);
  static BundleImportError io(std::error_code error);

  Kind kind() const { return shared_.kind(); }
  // The destination (target_exists), the malformation (malformed) or the
  // staged message (engine_stage).
  const std::string& text() const { return shared_.payload().text; }
  const std::string& code() const { return shared_.payload().code; }
  const std::vector<protocol::Hash>& hashes() const { return shared_.payload().hashes; }
  std::error_code io_error() const { return shared_.payload().io; }

  std::string to_string() const;
  bool operator==(const BundleImportError&) const = default;

 private:
  struct Payload {
    std::string text;
    std::string code;
    std::vector<protocol::Hash> hashes;
    std::error_code io;
    bool operator==(const Payload&) const = default;
  };
  using Shared = core::SharedErrorPayload<Kind, Payload>;
  explicit BundleImportError(Shared shared) : shared_(std::move(shared)) {}

  Shared shared_;
};

}  // namespace morvex::hub
