// What a delete returns (DeleteOutcome) and how it fails (DeleteError). As
// with publishing, the failure kind says whether the object may be gone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/backend/backend_error.h"
#include "storage/backend/publish_outcome.h"
#include "storage/object.h"

namespace morvex::storage::backend {

struct DeleteOutcome {
  ObjectName object;
  // The object did not exist; nothing was removed.
  bool already_absent = false;
  // Durable only when the removal itself was made durable; an absent object
  // is always NonDurable.
  PublishDurability durability = PublishDurability::NonDurable;

  bool operator==(const DeleteOutcome&) const = default;
};

// `DeleteOutcome { object: ObjectName("a"), already_absent: true, durability: NonDurable }`
std::string debug_string(const DeleteOutcome& outcome);

enum class DeleteFailureKind : uint8_t {
  FailedBeforeRemoval,           // nothing was removed
  RemovalUnknown,                // the object may or may not still exist
  RemovedDurabilityUnconfirmed,  // gone, but the removal may not survive a crash
};

// Display: the snake_case text ("removal_unknown").
std::string_view name(DeleteFailureKind kind);
std::string_view variant_name(DeleteFailureKind kind);

class DeleteError {
 public:
  DeleteError(ObjectName object, BackendError source, DeleteFailureKind kind)
      : object_(std::move(object)), source_(std::move(source)), kind_(kind) {}

  static DeleteError removal_unknown(ObjectName object, BackendError source) {
    return DeleteError(std::move(object), std::move(source), DeleteFailureKind::RemovalUnknown);
  }

  const ObjectName& object() const { return object_; }
  const BackendError& source() const { return source_; }
  DeleteFailureKind kind() const { return kind_; }

  // "delete <kind> failed for <object>: <source message>"
  std::string to_string() const;
  std::string debug_string() const;

  bool operator==(const DeleteError&) const = default;

 private:
  ObjectName object_;
  BackendError source_;
  DeleteFailureKind kind_;
};

inline std::string to_string(const DeleteError& e) { return e.to_string(); }
inline std::string debug_string(const DeleteError& e) { return e.debug_string(); }

}  // namespace morvex::storage::backend
