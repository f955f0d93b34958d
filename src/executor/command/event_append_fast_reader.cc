#include "executor/command/event_append_fast_reader.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "core/json/quick_text_reader.h"
#include "executor/command/canonical_text_scan.h"

namespace morvex::executor::command {

// The same alias as the other quick readers', at the same scope, so they may
// share one unity batch.
namespace ct = canonical_text;

namespace {

// Well below the general reader's nesting limit, so that no payload it
// would refuse for depth is ever taken here.
constexpr size_t kEventPayloadMaxDepth = 64;

// Builds the value tree the general reader makes of the same events (its
// buffered content turned into a tree): unsigned and signed integers kept
// apart, a repeated key keeping its later value.
class PayloadTreeEvents {
 public:
  bool null() { return place(nlohmann::json(nullptr)) != nullptr; }
  bool boolean(bool value) { return place(nlohmann::json(value)) != nullptr; }
  bool unsigned_integer(uint64_t value) { return place(nlohmann::json(value)) != nullptr; }
  bool signed_integer(int64_t value) { return place(nlohmann::json(value)) != nullptr; }
  bool floating(double value) { return place(nlohmann::json(value)) != nullptr; }
  bool string(std::string&& value) { return place(nlohmann::json(std::move(value))) != nullptr; }
  bool begin_object() { return open(nlohmann::json::object()); }
  bool begin_array() { return open(nlohmann::json::array()); }
  bool key(std::string&& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  nlohmann::json take() { return std::move(root_); }

 private:
  // Only the innermost open container ever grows, so the pointers to the
  // ones around it stay valid while it is open.
  nlohmann::json* place(nlohmann::json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    nlohmann::json& parent = *open_.back();
    if (auto* items = parent.get_ptr<nlohmann::json::array_t*>()) {
      items->push_back(std::move(value));
      return &items->back();
    }
    auto* members = parent.get_ptr<nlohmann::json::object_t*>();
    return &members->insert_or_assign(std::move(key_), std::move(value)).first->second;
  }

  bool open(nlohmann::json container) {
    if (open_.size() >= kEventPayloadMaxDepth) return false;
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  nlohmann::json root_;
  std::vector<nlohmann::json*> open_;
  std::string key_;
};

}  // namespace

std::optional<types::event::EventAppend> read_canonical_event_append(std::string_view text) {
  if (!ct::take(text, R"({"type":"event_append",)")) return std::nullopt;
  types::event::EventAppend command;
  if (!ct::command_scope(text, command.branch, command.space)) return std::nullopt;
  auto event_type = ct::named_string(text, R"("event_type":")");
  if (!event_type) return std::nullopt;
  command.event_type = std::move(*event_type);
  if (!ct::take(text, R"(,"payload":)")) return std::nullopt;
  // The quick JSON reader takes only an object or an array here; a scalar
  // payload is the general reader's (the append takes only an object).
  if (text.empty() || (text.front() != '{' && text.front() != '[')) return std::nullopt;
  PayloadTreeEvents events;
  const auto read = core::json::quick::QuickTextReader<PayloadTreeEvents>(text, events).run();
  if (!read) return std::nullopt;
  const std::string_view payload_text = text.substr(0, *read);
  text.remove_prefix(*read);
  // Only the closing brace may remain: trailing white space is the general reader's.
  if (text != "}") return std::nullopt;
  // The tree was read from exactly this text, so it goes along: when it is
  // already the payload's compact text, validation need not write it again.
  command.payload = types::event::JsonValue(std::make_shared<const nlohmann::json>(events.take()),
                                            std::make_shared<const std::string>(payload_text));
  return command;
}

}  // namespace morvex::executor::command
