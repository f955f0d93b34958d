// The error of a dataset clone and of every blocking hub transport operation
// it runs on. A transport failure carries the hub client's display text; the
// engine kind says which requirement this engine did not meet; the import's
// and the origin recording's errors are carried whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/layer_error.h"
#include "hub/bundle_import_error.h"
#include "hub/remote_ref_error.h"

namespace morvex::hub {

class CloneError {
 public:
  enum class Kind : uint8_t { engine_incompatible, transport, reconstitution, origin_recording };

  // `required`: the manifest's requirement as written; `engine`: this
  // engine's version.
  static CloneError engine_incompatible(std::string required, std::string engine);
  static CloneError transport(std::string text);
  static CloneError reconstitution(BundleImportError error);
  static CloneError origin_recording(RemoteRefError error);

  Kind kind() const { return shared_.kind(); }
  const std::string& required() const { return shared_.payload().required; }
  const std::string& engine() const { return shared_.payload().engine; }
  const std::string& text() const { return shared_.payload().text; }
  // Present for the reconstitution and origin recording kinds.
  const std::optional<BundleImportError>& import_error() const { return shared_.payload().import; }
  const std::optional<RemoteRefError>& origin_error() const { return shared_.payload().origin; }

  std::string to_string() const;
  bool operator==(const CloneError&) const = default;

 private:
  struct Payload {
    std::string required;
    std::string engine;
    std::string text;
    std::optional<BundleImportError> import;
    std::optional<RemoteRefError> origin;
    bool operator==(const Payload&) const = default;
  };
  using Shared = core::SharedErrorPayload<Kind, Payload>;
  explicit CloneError(Shared shared) : shared_(std::move(shared)) {}

  Shared shared_;
};

}  // namespace morvex::hub
