#include "executor/command/json_point_fast_reader.h"

#include <string>
#include <utility>

#include "core/json/json_parser.h"
#include "core/json/quick_text_reader.h"
#include "executor/command/canonical_text_scan.h"

namespace morvex::executor::command {

// The same alias as the other quick readers', at the same scope, so they may
// share one unity batch.
namespace ct = canonical_text;

namespace {

namespace cj = core::json;

// The value's events, straight to a content builder. Inside the command the
// value is one level deeper than on its own, so a container the general
// reader would refuse for nesting is declined here before the builder,
// counting from the value alone, would take it.
class SetValueEvents {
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
  // The command's own object is one open container more.
  bool room_for_container() const { return builder_.depth() + 1 < cj::kMaxDepth; }

  cj::ContentBuilder builder_;
};

}  // namespace

std::optional<types::json::JsonSet> read_canonical_json_set(std::string_view text) {
  std::string_view rest = text;
  if (!ct::take(rest, R"({"type":"json_set",)")) return std::nullopt;
  types::json::JsonSet set;
  if (!ct::command_scope(rest, set.branch, set.space)) return std::nullopt;
  auto key = ct::named_string(rest, R"("key":")");
  if (!key || !ct::take(rest, ',')) return std::nullopt;
  auto path = ct::named_string(rest, R"("path":")");
  if (!path || !ct::take(rest, ',') || !ct::take(rest, R"("value":)")) return std::nullopt;
  // Only an object or an array is read here (the quick reader starts at
  // nothing else); a scalar value is the general reader's.
  if (rest.empty() || (rest.front() != '{' && rest.front() != '[')) return std::nullopt;
  SetValueEvents events;
  const auto read = cj::quick::QuickTextReader<SetValueEvents>(rest, events).run();
  if (!read) return std::nullopt;
  rest.remove_prefix(*read);
  if (rest != "}") return std::nullopt;
  set.key = std::move(*key);
  set.path = std::move(*path);
  set.value = events.take();
  return set;
}

std::optional<types::json::JsonGet> read_canonical_json_get(std::string_view text) {
  std::string_view rest = text;
  if (!ct::take(rest, R"({"type":"json_get",)")) return std::nullopt;
  types::json::JsonGet get;
  if (!ct::command_scope(rest, get.branch, get.space)) return std::nullopt;
  auto key = ct::named_string(rest, R"("key":")");
  if (!key || !ct::take(rest, ',')) return std::nullopt;
  auto path = ct::named_string(rest, R"("path":")");
  if (!path || rest != "}") return std::nullopt;
  get.key = std::move(*key);
  get.path = std::move(*path);
  return get;
}

}  // namespace morvex::executor::command
