#include "core/sha256.h"

// The digest's own functions, which OpenSSL 3 marks deprecated in favour of
// EVP: an EVP digest costs a heap context and a provider's set up and
// teardown on every hash, several times the block work of a small event. The
// functions stay in the library and run the same block code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>

namespace morvex::core {

namespace {

static_assert(sizeof(SHA256_CTX) == Sha256Hasher::kStateBytes, "the held state must be the library's");
static_assert(alignof(SHA256_CTX) <= 8, "the held state must be aligned as the library's");

SHA256_CTX* state_of(unsigned char* bytes) { return reinterpret_cast<SHA256_CTX*>(bytes); }

}  // namespace

Result<Sha256Digest, Sha256Error> sha256(std::span<const uint8_t> bytes) {
  MORVEX_ASSIGN_OR_RETURN(Sha256Hasher hasher, Sha256Hasher::create());
  MORVEX_TRY(hasher.update(bytes));
  return hasher.finish();
}

Result<Sha256Digest, Sha256Error> sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<Sha256Hasher, Sha256Error> Sha256Hasher::create() {
  Sha256Hasher hasher;
  if (SHA256_Init(state_of(hasher.state_)) != 1) return std::unexpected(Sha256Error("init failed"));
  hasher.open_ = true;
  return hasher;
}

// The state is plain bytes the library keeps no pointer into, so a move is a
// copy that leaves the source spent.
Sha256Hasher::Sha256Hasher(Sha256Hasher&& other) noexcept : open_(other.open_), failure_(other.failure_) {
  std::memcpy(state_, other.state_, sizeof state_);
  other.open_ = false;
}

Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&& other) noexcept {
  if (this == &other) return *this;
  std::memcpy(state_, other.state_, sizeof state_);
  open_ = other.open_;
  failure_ = other.failure_;
  other.open_ = false;
  return *this;
}

Sha256Hasher::~Sha256Hasher() = default;

Result<void, Sha256Error> Sha256Hasher::update(std::span<const uint8_t> bytes) {
  if (!open_) return std::unexpected(Sha256Error("used after finish"));
  if (failure_) return std::unexpected(*failure_);
  if (!bytes.empty() && SHA256_Update(state_of(state_), bytes.data(), bytes.size()) != 1) {
    failure_ = Sha256Error("update failed");
    return std::unexpected(*failure_);
  }
  return {};
}

Result<void, Sha256Error> Sha256Hasher::update(std::string_view text) {
  return update(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<Sha256Digest, Sha256Error> Sha256Hasher::finish() {
  if (!open_) return std::unexpected(Sha256Error("used after finish"));
  open_ = false;
  if (failure_) return std::unexpected(*failure_);
  Sha256Digest digest{};
  if (SHA256_Final(digest.data(), state_of(state_)) != 1) return std::unexpected(Sha256Error("final failed"));
  return digest;
}

}  // namespace morvex::core
