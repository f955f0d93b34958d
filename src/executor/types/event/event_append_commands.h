// The records of the two commands that add events to a space's log,
// "event_append" and "event_batch_append", with the batch's entry record
// `BatchEventEntry`, their body readers and their writers. A payload is any
// JSON value here, held as a value tree (one value per key, keys in byte
// order); whether it is an object is the running command's rule, not the
// reader's. Unknown keys are refused in a body and skipped in an entry.
// An entry is read as an object or as [event_type, payload].
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/json/record_members.h"

namespace morvex::executor::types::event {

// A JSON value shared immutably (commands are moved, the value never
// copied). It compares by value, so the records holding one compare as their
// written texts do; none compares as JSON null, since no payload is written
// as null. A value known only by its compact text (`from_compact_text`,
// which `read_text` then gives) builds its tree the first time something
// asks for it, once, whichever thread asks.
class JsonValue {
 public:
  using Shared = std::shared_ptr<const nlohmann::json>;
  using SharedText = std::shared_ptr<const std::string>;

  JsonValue() = default;
  JsonValue(Shared value) : value_(std::move(value)) {}
  // `text` must be the compact text the JSON writer gives for the value,
  // nested no deeper than a payload may be: the event handler hands it to
  // validation without scanning its form again.
  static JsonValue from_compact_text(std::string text);

  operator const Shared&() const& { return tree(); }
  operator Shared() && { return tree(); }

  explicit operator bool() const { return value_ != nullptr || lazy_ != nullptr; }
  const nlohmann::json& operator*() const { return *tree(); }
  const nlohmann::json* operator->() const { return tree().get(); }
  const SharedText& read_text() const { return read_text_; }
  // True for a value made by `from_compact_text` (its tree built or not).
  bool held_by_text() const { return lazy_ != nullptr; }

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  struct LazyTree;
  const Shared& tree() const;

  Shared value_;
  SharedText read_text_;
  std::shared_ptr<LazyTree> lazy_;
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
