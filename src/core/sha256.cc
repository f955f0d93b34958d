#include "core/sha256.h"

#include <openssl/evp.h>

#include <optional>

namespace morvex::core {

namespace {

// Fetched once: a bare EVP_sha256() makes every init look the digest up in
// the provider tables again. Kept for the process's life.
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
}

// Each thread keeps one finished context for its next hash, so that a hash
// (one per appended event) neither allocates nor frees one; init resets it.
// The pointer and the flag are trivially destructible, so a hasher destroyed
// during the thread's exit, after the release below ran, still reads them
// safely and frees its context itself.
thread_local EVP_MD_CTX* t_spare_context = nullptr;
thread_local bool t_spare_closed = false;

struct SpareContextRelease {
  ~SpareContextRelease() {
    EVP_MD_CTX_free(t_spare_context);
    t_spare_context = nullptr;
    t_spare_closed = true;
  }
};
thread_local SpareContextRelease t_spare_release;

EVP_MD_CTX* take_context() {
  EVP_MD_CTX* context = t_spare_context;
  t_spare_context = nullptr;
  return context != nullptr ? context : EVP_MD_CTX_new();
}

void give_back_context(EVP_MD_CTX* context) {
  if (context == nullptr) return;
  if (t_spare_context != nullptr || t_spare_closed) {
    EVP_MD_CTX_free(context);
    return;
  }
  (void)&t_spare_release;  // constructs the release, so the spare is freed at the thread's exit
  t_spare_context = context;
}

}  // namespace

struct Sha256Hasher::Context {
  EVP_MD_CTX* ctx = nullptr;
  std::optional<Sha256Error> failure;
  ~Context() { give_back_context(ctx); }
};

Result<Sha256Digest, Sha256Error> sha256(std::span<const uint8_t> bytes) {
  MORVEX_ASSIGN_OR_RETURN(Sha256Hasher hasher, Sha256Hasher::create());
  MORVEX_TRY(hasher.update(bytes));
  return hasher.finish();
}

Result<Sha256Digest, Sha256Error> sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<Sha256Hasher, Sha256Error> Sha256Hasher::create() {
  auto context = std::make_unique<Context>();
  context->ctx = take_context();
  if (context->ctx == nullptr) return std::unexpected(Sha256Error("context allocation failed"));
  if (EVP_DigestInit_ex(context->ctx, sha256_method(), nullptr) != 1) return std::unexpected(Sha256Error("init failed"));
  return Sha256Hasher(std::move(context));
}

Sha256Hasher::Sha256Hasher(std::unique_ptr<Context> context) : context_(std::move(context)) {}
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;
Sha256Hasher::~Sha256Hasher() = default;

Result<void, Sha256Error> Sha256Hasher::update(std::span<const uint8_t> bytes) {
  if (!context_) return std::unexpected(Sha256Error("used after finish"));
  if (context_->failure) return std::unexpected(*context_->failure);
  if (!bytes.empty() && EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) {
    context_->failure = Sha256Error("update failed");
    return std::unexpected(*context_->failure);
  }
  return {};
}

Result<void, Sha256Error> Sha256Hasher::update(std::string_view text) {
  return update(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<Sha256Digest, Sha256Error> Sha256Hasher::finish() {
  if (!context_) return std::unexpected(Sha256Error("used after finish"));
  const std::unique_ptr<Context> context = std::move(context_);
  if (context->failure) return std::unexpected(*context->failure);
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context->ctx, digest.data(), &length) != 1 || length != digest.size())
    return std::unexpected(Sha256Error("final failed"));
  return digest;
}

}  // namespace morvex::core
