/*
 * Reads one front-to-back pass over a by-value string_view, consuming each literal and value as it
 * matches. The collection comes first, then nested loops gather the entries and their components.
 * The first mismatch returns nullopt and drops the half-built command, and the caller's own view
 * is left unmoved for another reader.
 */
#include "executor/command/vector_batch_upsert_fast_reader.h"

#include "executor/command/canonical_text_scan.h"

namespace morvex::executor::command {

namespace ct = canonical_text;

std::optional<types::vector_commands::VectorBatchUpsert> read_canonical_vector_batch_upsert(std::string_view text) {
  if (!ct::take(text, R"({"type":"vector_batch_upsert","collection":")")) return std::nullopt;
  types::vector_commands::VectorBatchUpsert command;
  const auto collection = ct::plain_string(text);
  if (!collection || !ct::take(text, R"(,"entries":[)")) return std::nullopt;
  command.collection = std::string(*collection);
  // An empty list closes here and gives a command without entries. Inside the loop a comma demands
  // another entry, so a trailing comma declines.
  if (!ct::take(text, ']')) {
    while (true) {
      if (!ct::take(text, R"({"key":")")) return std::nullopt;
      const auto key = ct::plain_string(text);
      if (!key || !ct::take(text, R"(,"vector":[)")) return std::nullopt;
      types::vector_input::BatchVectorEntry entry;
      entry.key = std::string(*key);
      // The entries of one batch mostly share a dimension.
      if (!command.entries.empty()) entry.vector.reserve(command.entries.back().vector.size());
      // Likewise `"vector":[]` passes as an empty vector, while `[0.5,]` declines at the next
      // decimal.
      if (!ct::take(text, ']')) {
        while (true) {
          const auto component = ct::decimal(text);
          if (!component) return std::nullopt;
          entry.vector.push_back(*component);
          if (ct::take(text, ']')) break;
          if (!ct::take(text, ',')) return std::nullopt;
        }
      }
      if (!ct::take(text, '}')) return std::nullopt;
      command.entries.push_back(std::move(entry));
      if (ct::take(text, ']')) break;
      if (!ct::take(text, ',')) return std::nullopt;
    }
  }
  // Only the closing brace may remain: trailing white space is the general reader's.
  if (text != "}") return std::nullopt;
  return command;
}

}  // namespace morvex::executor::command
