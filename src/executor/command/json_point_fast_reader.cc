#include "executor/command/json_point_fast_reader.h"

#include <string>
#include <utility>

#include "core/json/json_parser.h"
#include "core/json/quick_text_reader.h"
#include "executor/command/canonical_text_scan.h"
#include "executor/command/nested_value_events.h"

namespace morvex::executor::command {

// The same alias as the other quick readers', at the same scope, so they may
// share one unity batch.
namespace ct = canonical_text;

namespace {

namespace cj = core::json;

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
  // The command's own object is the one container around the value.
  NestedValueEvents events(1);
  const auto read = cj::quick::QuickTextReader<NestedValueEvents>(rest, events).run();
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
