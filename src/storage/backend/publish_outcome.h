// What a whole-object publish asks for (mode), what it returns on success
// (PublishOutcome) and how it fails (PublishError). The failure kind tells the
// caller what may have become visible, which matters more than the cause.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/backend/backend_error.h"
#include "storage/backend/backend_metadata.h"
#include "storage/object.h"

namespace morvex::storage::backend {

enum class PublishMode : uint8_t {
  CreateOnly = 0,  // the object must not exist yet
  Replace = 1,     // an existing object is replaced atomically; a missing one is created
};

// Debug: "CreateOnly" / "Replace".
std::string_view name(PublishMode mode);

// Also the durability of a delete.
enum class PublishDurability : uint8_t { Durable, NonDurable };

// Debug: "Durable" / "NonDurable".
std::string_view name(PublishDurability durability);

struct PublishOutcome {
  ObjectName object;
  BackendMetadata metadata;
  PublishDurability durability;

  bool operator==(const PublishOutcome&) const = default;
};

// `PublishOutcome { object: ObjectName("a"), metadata: ..., durability: Durable }`
std::string debug_string(const PublishOutcome& outcome);

enum class PublishFailureKind : uint8_t {
  Unsupported,                   // nothing was written
  PreconditionFailed,            // a CreateOnly target already exists; nothing changed
  FailedBeforeVisibility,        // the previous state stands
  VisibilityUnknown,             // the object may hold the old or the new content
  VisibleDurabilityUnconfirmed,  // new content visible, durability not confirmed
};

// Display: the snake_case text ("precondition_failed").
std::string_view name(PublishFailureKind kind);
std::string_view variant_name(PublishFailureKind kind);

class PublishError {
 public:
  PublishError(ObjectName object, BackendError source, PublishFailureKind kind)
      : object_(std::move(object)), source_(std::move(source)), kind_(kind) {}

  // A CreateOnly target exists: kind PreconditionFailed over an AlreadyExists
  // source carrying `message`.
  static PublishError precondition_failed(ObjectName object, std::string message);

  const ObjectName& object() const { return object_; }
  // The underlying error.
  const BackendError& source() const { return source_; }
  PublishFailureKind kind() const { return kind_; }

  // "publish <kind> failed for <object>: <source message>"
  std::string to_string() const;
  std::string debug_string() const;

  bool operator==(const PublishError&) const = default;

 private:
  ObjectName object_;
  BackendError source_;
  PublishFailureKind kind_;
};

inline std::string to_string(const PublishError& e) { return e.to_string(); }
inline std::string debug_string(const PublishError& e) { return e.debug_string(); }

}  // namespace morvex::storage::backend
