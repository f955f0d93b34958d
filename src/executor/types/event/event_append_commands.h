// The records of the two commands that add events to a space's log,
// "event_append" and "event_batch_append", with the batch's entry record
// `BatchEventEntry`, their body readers and their writers. A payload is any
// JSON value here, held as a value tree (one value per key, keys in byte
// order); whether it is an object is the running command's rule, not the
// reader's. Unknown keys are refused in a body and skipped in an entry.
// An entry is read as an object or as [event_type, payload].
#pragma once

#include <memory>

#include "core/json/record_members.h"

namespace morvex::executor::types::event {

// A JSON value shared immutably (commands are moved, the value never
// copied). It compares by value, so the records holding one compare as their
// written texts do; none compares as JSON null, since no payload is written
// as null.
class JsonValue {
 public:
  using Shared = std::shared_ptr<const nlohmann::json>;

  JsonValue() = default;
  JsonValue(Shared value) : value_(std::move(value)) {}
  operator const Shared&() const& { return value_; }
  operator Shared() && { return std::move(value_); }

  explicit operator bool() const { return value_ != nullptr; }
  const nlohmann::json& operator*() const { return *value_; }
  const nlohmann::json* operator->() const { return value_.get(); }

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  Shared value_;
};

struct BatchEventEntry {
  std::string event_type;
  JsonValue payload;
  MORVEX_COMMAND_MEMBERS(BatchEventEntry);
};

struct EventAppend {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::string event_type;
  JsonValue payload;
  MORVEX_COMMAND_MEMBERS(EventAppend);
};

struct EventBatchAppend {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::vector<BatchEventEntry> entries;

  MORVEX_COMMAND_MEMBERS(EventBatchAppend);
};

}  // namespace morvex::executor::types::event
