// SHA-256 through OpenSSL, one-shot or incremental. OpenSSL can fail (it
// cannot allocate its context): every entry point returns that failure as a
// Sha256Error for the caller to map, and never aborts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvex::core {

using Sha256Digest = std::array<uint8_t, 32>;

// Which OpenSSL step failed, as a fixed text ("context allocation failed",
// "init failed", "update failed", "final failed", "used after finish").
class Sha256Error {
 public:
  explicit Sha256Error(std::string_view step) : step_(step) {}
  std::string_view step() const { return step_; }
  std::string to_string() const { return "sha-256 " + std::string(step_); }
  std::string debug_string() const { return "Sha256Error { step: \"" + std::string(step_) + "\" }"; }
  bool operator==(const Sha256Error&) const = default;

 private:
  std::string_view step_;  // always a string literal
};

Result<Sha256Digest, Sha256Error> sha256(std::span<const uint8_t> bytes);
Result<Sha256Digest, Sha256Error> sha256(std::string_view text);

// An incremental digest. After a failed update the hasher stays failed and
// finish() reports the first failure. Movable, not copyable; one thread at a time.
class Sha256Hasher {
 public:
  static Result<Sha256Hasher, Sha256Error> create();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
  ~Sha256Hasher();

  Result<void, Sha256Error> update(std::span<const uint8_t> bytes);
  Result<void, Sha256Error> update(std::string_view text);
  // The digest of everything updated so far; the hasher is spent afterwards.
  Result<Sha256Digest, Sha256Error> finish();

 private:
  struct Context;
  explicit Sha256Hasher(std::unique_ptr<Context> context);
  std::unique_ptr<Context> context_;
};

}  // namespace morvex::core
