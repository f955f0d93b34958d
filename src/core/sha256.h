// SHA-256 through OpenSSL, one-shot or incremental. Every entry point
// returns a failure of the library as a Sha256Error for the caller to map,
// and never aborts.
//
// The digest state lives inside the hasher, on the caller's stack: a hash
// (one per appended event, one per event a chain check reads) takes no heap
// context and none of the library's per-digest set up, only the block
// function, which uses the CPU's SHA instructions where it has them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvex::core {

using Sha256Digest = std::array<uint8_t, 32>;

// Which step failed, as a fixed text ("init failed", "update failed",
// "final failed", "used after finish").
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
// finish() reports the first failure. Movable (a moved-from hasher is spent),
// not copyable; one thread at a time.
class Sha256Hasher {
 public:
  static Result<Sha256Hasher, Sha256Error> create();
  Sha256Hasher(Sha256Hasher&& other) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&& other) noexcept;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  ~Sha256Hasher();

  Result<void, Sha256Error> update(std::span<const uint8_t> bytes);
  Result<void, Sha256Error> update(std::string_view text);
  // The digest of everything updated so far; the hasher is spent afterwards.
  Result<Sha256Digest, Sha256Error> finish();

  // The library's digest state, held as bytes so that its header stays
  // out of ours (sha256.cc checks the size and alignment).
  static constexpr size_t kStateBytes = 112;

 private:
  Sha256Hasher() = default;

  alignas(8) unsigned char state_[kStateBytes];
  bool open_ = false;  // created and neither finished nor moved from
  std::optional<Sha256Error> failure_;
};

}  // namespace morvex::core
