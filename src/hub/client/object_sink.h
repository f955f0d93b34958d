// Where an object download puts the body: bytes are appended as they
// arrive, and the sink is emptied when a server answers a ranged request
// with the whole object, so the body is held once. A sink refusing bytes
// ends the download (it is never retried).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace morvex::hub::client {

class ObjectSink {
 public:
  virtual ~ObjectSink() = default;
  // All of `bytes`, or the I/O error text.
  virtual Result<void, std::string> append(std::span<const uint8_t> bytes) = 0;
  // Drops everything appended so far.
  virtual Result<void, std::string> clear() = 0;
  // After the last byte: makes the appended bytes durable where that means
  // anything.
  virtual Result<void, std::string> finish() { return {}; }
};

// The sink of the transport's object fetch: a growable in-memory buffer
// holding at most `limit` bytes (the object's declared size), so a body
// longer than its manifest says is refused as it arrives, never held.
class BufferSink final : public ObjectSink {
 public:
  explicit BufferSink(uint64_t limit = UINT64_MAX) : limit_(limit) {}

  Result<void, std::string> append(std::span<const uint8_t> bytes) override {
    if (bytes.size() > limit_ - bytes_.size()) {
      return std::unexpected("object body is longer than its declared " + std::to_string(limit_) + " bytes");
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  Result<void, std::string> clear() override {
    bytes_.clear();
    return {};
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  uint64_t limit_;
  std::vector<uint8_t> bytes_;
};

}  // namespace morvex::hub::client
