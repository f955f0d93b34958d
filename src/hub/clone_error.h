// The error of a dataset clone and of every blocking hub transport operation
// it runs on. A transport failure carries the hub client's display text; the
// engine kind says which requirement this engine did not meet.
//
// Held so far: the engine and transport kinds. The bundle import's and the
// origin recording's kinds come with those steps.
#pragma once

#include <cstdint>
#include <string>

#include "core/layer_error.h"

namespace morvex::hub {

class CloneError {
 public:
  enum class Kind : uint8_t { engine_incompatible, transport };

  // `required`: the manifest's requirement as written; `engine`: this
  // engine's version.
  static CloneError engine_incompatible(std::string required, std::string engine);
  static CloneError transport(std::string text);

  Kind kind() const { return shared_.kind(); }
  const std::string& required() const { return shared_.payload().required; }
  const std::string& engine() const { return shared_.payload().engine; }
  const std::string& text() const { return shared_.payload().text; }

  std::string to_string() const;
  bool operator==(const CloneError&) const = default;

 private:
  struct Payload {
    std::string required;
    std::string engine;
    std::string text;
    bool operator==(const Payload&) const = default;
  };
  using Shared = core::SharedErrorPayload<Kind, Payload>;
  explicit CloneError(Shared shared) : shared_(std::move(shared)) {}

  Shared shared_;
};

}  // namespace morvex::hub
