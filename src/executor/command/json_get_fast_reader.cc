#include "executor/command/json_get_fast_reader.h"

#include <string>
#include <utility>

#include "executor/command/canonical_text_scan.h"

namespace morvex::executor::command {

// The same alias as the other quick readers', at the same scope, so they may
// share one unity batch.
namespace ct = canonical_text;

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
