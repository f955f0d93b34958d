#include "core/sha256.h"

#include <openssl/evp.h>

#include <optional>

namespace morvex::core {

struct Sha256Hasher::Context {
  EVP_MD_CTX* ctx = nullptr;
  std::optional<Sha256Error> failure;
  ~Context() { EVP_MD_CTX_free(ctx); }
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
  context->ctx = EVP_MD_CTX_new();
  if (context->ctx == nullptr) return std::unexpected(Sha256Error("context allocation failed"));
  if (EVP_DigestInit_ex(context->ctx, EVP_sha256(), nullptr) != 1) return std::unexpected(Sha256Error("init failed"));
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
