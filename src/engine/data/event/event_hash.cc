#include "engine/data/event/event_hash.h"

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/json/json_writer.h"

namespace morvex::engine::data::event {

namespace {

// Incremental SHA-256 over OpenSSL's digest interface; only allocation can
// make it fail, which is not an input error.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    MORVEX_CHECK(context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1,
                 "sha-256 digest context cannot be set up");
  }
  void update(const void* data, size_t size) {
    MORVEX_CHECK(EVP_DigestUpdate(context_.get(), data, size) == 1, "sha-256 digest update failed");
  }
  EventHash finish() {
    EventHash digest{};
    unsigned int length = 0;
    MORVEX_CHECK(EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1 && length == digest.size(),
                 "sha-256 digest cannot be finished");
    return digest;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

template <class Int>
void append_le(std::string& out, Int value) {
  for (size_t i = 0; i < sizeof(Int); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Sink that either collects the framed bytes or hashes them.
template <class Sink>
EngineResult<void> frame_event(Sink& sink, uint64_t sequence, const EventType& type, const EventPayload& payload,
                               uint64_t timestamp, const EventHash& previous_hash) {
  const std::string& type_text = type.as_str();
  if (type_text.size() > UINT32_MAX)
    return std::unexpected(EngineError::build("invalid_argument.engine.event_type", "event type is too long to hash"));
  std::string payload_text;
  payload_text.reserve(128);
  core::json::JsonWriter(payload_text).value_tree(payload.value());
  if (payload_text.size() > UINT32_MAX) {
    return std::unexpected(
        EngineError::build("invalid_argument.engine.event_payload", "event payload is too large to hash"));
  }
  std::string head;
  append_le<uint64_t>(head, sequence);
  append_le<uint32_t>(head, static_cast<uint32_t>(type_text.size()));
  sink(head);
  sink(type_text);
  head.clear();
  append_le<uint64_t>(head, timestamp);
  append_le<uint32_t>(head, static_cast<uint32_t>(payload_text.size()));
  sink(head);
  sink(payload_text);
  sink(std::string_view(reinterpret_cast<const char*>(previous_hash.data()), previous_hash.size()));
  return {};
}

}  // namespace

EngineResult<std::string> event_hash_input(uint64_t sequence, const EventType& type, const EventPayload& payload,
                                           uint64_t timestamp, const EventHash& previous_hash) {
  std::string out;
  auto sink = [&out](std::string_view part) { out.append(part); };
  MORVEX_TRY(frame_event(sink, sequence, type, payload, timestamp, previous_hash));
  return out;
}

EngineResult<EventHash> compute_event_hash(uint64_t sequence, const EventType& type, const EventPayload& payload,
                                           uint64_t timestamp, const EventHash& previous_hash) {
  Sha256 sha;
  auto sink = [&sha](std::string_view part) { sha.update(part.data(), part.size()); };
  MORVEX_TRY(frame_event(sink, sequence, type, payload, timestamp, previous_hash));
  return sha.finish();
}

}  // namespace morvex::engine::data::event
