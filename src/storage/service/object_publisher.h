// ObjectPublisher: the single road of every durable object publish. It checks
// that the backend can publish durably before touching anything, so a
// backend without durable publish or sync can never be mistaken for one that
// stored the object durably. validate_publish_outcome is the one check every
// service runs on what a publish reported, so a backend that answered for
// another object, another size or without durability is never trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "storage/backend/backend_handle.h"

namespace morvex::storage::service {

// Stateless; any thread may call it.
class ObjectPublisher {
 public:
  // Refuses a backend lacking durable_publish (checked first) or durable_sync
  // with an Unsupported publish error; otherwise calls publish_object once and
  // returns its result unchanged.
  static Result<backend::PublishOutcome, backend::PublishError> publish_durable(const backend::BackendHandle& backend,
                                                                              const ObjectName& name,
                                                                              backend::ByteSpan bytes,
                                                                              backend::PublishMode mode);
  // The same over a backend the caller keeps alive for the call.
  static Result<backend::PublishOutcome, backend::PublishError> publish_durable(const backend::Backend& backend,
                                                                              const ObjectName& name,
                                                                              backend::ByteSpan bytes,
                                                                              backend::PublishMode mode);
};

// The first field of a publish outcome that disagrees with what was
// published: "object", "size_bytes" or "durability". Callers turn it into
// their own error.
struct PublishOutcomeMismatch {
  // The object that was published (the expected name).
  ObjectName object;
  std::string_view field;

  bool operator==(const PublishOutcomeMismatch&) const = default;
};

// `PublishOutcomeMismatch { object: ObjectName("a"), field: "size_bytes" }`
std::string debug_string(const PublishOutcomeMismatch& mismatch);

// Checks, first mismatch wins: the outcome names `name`, reports `size`
// bytes, and is Durable.
Result<void, PublishOutcomeMismatch> validate_publish_outcome(const ObjectName& name, uint64_t size,
                                                              const backend::PublishOutcome& outcome);

}  // namespace morvex::storage::service
