#include "executor/command/json_batch_set_fast_reader.h"

#include <string>
#include <utility>

#include "core/json/json_parser.h"
#include "core/json/quick_text_reader.h"
#include "executor/command/canonical_text_scan.h"
#include "executor/command/nested_value_events.h"

namespace morvex::executor::command {

namespace ct = canonical_text;

namespace {

namespace cj = core::json;

// The containers around an entry's value inside the command: the command's
// own object, the entries array and the entry's object.
constexpr size_t kEntryValueDepth = 3;

// One entry from its opening brace on; false to decline.
bool batch_set_entry(std::string_view& text, types::json::BatchJsonEntry& entry, cj::PlainBudget& budget) {
  auto key = ct::named_string(text, R"({"key":")");
  if (!key || !ct::take(text, ',')) return false;
  auto path = ct::named_string(text, R"("path":")");
  if (!path || !ct::take(text, ',') || !ct::take(text, R"("value":)")) return false;
  // Only an object or an array is read here (the quick reader starts at
  // nothing else); a scalar value is the general reader's.
  if (text.empty() || (text.front() != '{' && text.front() != '[')) return false;
  NestedValueEvents events(kEntryValueDepth, &budget);
  const auto read = cj::quick::QuickTextReader<NestedValueEvents>(text, events).run();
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
  // The documents are held together: what they hold plainly is bounded by
  // the text of them all.
  cj::PlainBudget budget;
  if (!ct::command_scope(text, command.branch, command.space) || !ct::take(text, R"("entries":[)")) {
    return std::nullopt;
  }
  if (!ct::take(text, ']')) {
    while (true) {
      if (!batch_set_entry(text, command.entries.emplace_back(), budget)) return std::nullopt;
      if (ct::take(text, ']')) break;
      if (!ct::take(text, ',')) return std::nullopt;
    }
  }
  // Only the closing brace may remain: trailing white space is the general reader's.
  if (text != "}") return std::nullopt;
  return command;
}

}  // namespace morvex::executor::command
