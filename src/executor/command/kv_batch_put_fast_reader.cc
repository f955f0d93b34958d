#include "executor/command/kv_batch_put_fast_reader.h"

#include "core/base64.h"
#include "executor/command/canonical_text_scan.h"
#include "executor/command/graph_bulk_insert_fast_reader.h"

namespace morvex::executor::command {

namespace ct = canonical_text;

namespace {

// The bytes of a base64 string just opened, up to its closing quotation
// mark. The decoder refuses every byte outside its alphabet and padding (an
// escape's reverse solidus, a control or UTF-8 byte), so what it accepts is
// a string whose bytes are its text and the general reader's decoding of
// the same bytes: no separate scan for escapes is needed first.
bool base64_string(std::string_view& text, std::vector<uint8_t>& out) {
  const size_t close = text.find('"');
  if (close == std::string_view::npos || close > kMaxQuickStringBytes) return false;
  auto decoded = core::base64_decode(text.substr(0, close));
  if (!decoded) return false;
  out = std::move(*decoded);
  text.remove_prefix(close + 1);
  return true;
}

}  // namespace

std::optional<types::kv_branch::KvBatchPut> read_canonical_kv_batch_put(std::string_view text) {
  if (!ct::take(text, R"({"type":"kv_batch_put",)")) return std::nullopt;
  types::kv_branch::KvBatchPut command;
  if (!ct::command_scope(text, command.branch, command.space)) return std::nullopt;
  if ((command.branch && command.branch->size() > kMaxQuickStringBytes) ||
      (command.space && command.space->size() > kMaxQuickStringBytes) || !ct::take(text, R"("entries":[)")) {
    return std::nullopt;
  }
  if (!ct::take(text, ']')) {
    const size_t entries_bytes = text.size();
    while (true) {
      auto& entry = command.entries.emplace_back();
      if (!ct::take(text, R"({"key":")") || !base64_string(text, entry.key.data) ||
          !ct::take(text, R"(,"value":")") || !base64_string(text, entry.value.data) || !ct::take(text, '}')) {
        return std::nullopt;
      }
      // A batch's entries are mostly of one size: the first one's tells how
      // many follow, within what the text holds.
      if (command.entries.size() == 1) {
        const size_t first = entries_bytes - text.size() + 1;
        command.entries.reserve(entries_bytes / first + 1);
      }
      if (ct::take(text, ']')) break;
      if (!ct::take(text, ',')) return std::nullopt;
    }
  }
  // Only the closing brace may remain: trailing white space is the general reader's.
  if (text != "}") return std::nullopt;
  return command;
}

}  // namespace morvex::executor::command
