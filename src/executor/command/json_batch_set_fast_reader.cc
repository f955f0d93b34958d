#include "executor/command/json_batch_set_fast_reader.h"

#include <string>
#include <utility>

#include "core/json/json_parser.h"
#include "core/json/quick_text_reader.h"
#include "executor/command/canonical_text_scan.h"

namespace morvex::executor::command {

namespace ct = canonical_text;

namespace {

namespace cj = core::json;

// The containers around an entry's value inside the command: the command's
// own object, the entries array and the entry's object.
constexpr size_t kEntryValueDepth = 3;

// A value's events, straight to a content builder; a container the general
// reader would refuse for nesting, counted from the command's own object,
// is declined here before the builder, counting from the value alone,
// would take it.
class BatchValueEvents {
 public:
  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool unsigned_integer(uint64_t value) { return builder_.unsigned_integer(value); }
  bool signed_integer(int64_t value) { return builder_.signed_integer(value); }
  bool floating(double value) { return builder_.floating(value); }
  bool string(std::string&& value) { return builder_.string(std::move(value)); }
  // A string or name without escapes is its own decoded text.
  bool plain_string(std::string_view text) { return builder_.string(std::string(text)); }
  bool plain_key(std::string_view name) { return builder_.key(std::string(name)); }
  bool key(std::string&& name) { return builder_.key(std::move(name)); }
  bool begin_object() { return room_for_container() && builder_.begin_object(); }
  bool begin_array() { return room_for_container() && builder_.begin_array(); }
  bool end_object() { return builder_.end_object(); }
  bool end_array() { return builder_.end_array(); }

  cj::JsonContent take() { return builder_.take(); }

 private:
  bool room_for_container() const { return builder_.depth() + kEntryValueDepth < cj::kMaxDepth; }

  cj::ContentBuilder builder_;
};

// One entry from its opening brace on; false to decline.
bool batch_set_entry(std::string_view& text, types::json::BatchJsonEntry& entry) {
  auto key = ct::named_string(text, R"({"key":")");
  if (!key || !ct::take(text, ',')) return false;
  auto path = ct::named_string(text, R"("path":")");
  if (!path || !ct::take(text, ',') || !ct::take(text, R"("value":)")) return false;
  // Only an object or an array is read here (the quick reader starts at
  // nothing else); a scalar value is the general reader's.
  if (text.empty() || (text.front() != '{' && text.front() != '[')) return false;
  BatchValueEvents events;
  const auto read = cj::quick::QuickTextReader<BatchValueEvents>(text, events).run();
  if (!read) return false;
  text.remove_prefix(*read);
  if (!ct::take(text, '}')) return false;
  entry.key = std::move(*key);
  entry.path = std::move(*path);
  entry.value = events.take();
  return true;
}

}  // namespace

std::optional<types::json::JsonBatchSet> read_canonical_json_batch_set(std::string_view text) {
  if (!ct::take(text, R"({"type":"json_batch_set",)")) return std::nullopt;
  types::json::JsonBatchSet command;
  if (!ct::command_scope(text, command.branch, command.space) || !ct::take(text, R"("entries":[)")) {
    return std::nullopt;
  }
  if (!ct::take(text, ']')) {
    while (true) {
      if (!batch_set_entry(text, command.entries.emplace_back())) return std::nullopt;
      if (ct::take(text, ']')) break;
      if (!ct::take(text, ',')) return std::nullopt;
    }
  }
  // Only the closing brace may remain: trailing white space is the general reader's.
  if (text != "}") return std::nullopt;
  return command;
}

}  // namespace morvex::executor::command
