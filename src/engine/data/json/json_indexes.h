// JsonIndexes: the space's JSON indexes: creating one together with the
// entries of every existing document (one commit), dropping it with all its
// entries (one commit), reading the definitions and the live entries, and
// the entry changes one document change requires. Owns nothing but its
// borrow of the store.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/data/json/json_store.h"

namespace morvex::engine::data::json {

class JsonIndexes {
 public:
  explicit JsonIndexes(const JsonStore& store) : store_(store) {}

  // --- indexes (json_indexes.cc) ---
  EngineResult<JsonIndexDefinition> create_index(JsonIndexName name, JsonPath field_path, JsonIndexType kind) const;
  EngineResult<bool> drop_index(const JsonIndexName& name) const;
  EngineResult<std::vector<JsonIndexDefinition>> list_indexes() const;
  EngineResult<std::vector<JsonIndexDefinition>> load_indexes(const branch::BranchCatalogRecord& record) const;
  // The live entries of one index as (key bytes, document id), in key order.
  EngineResult<std::vector<std::pair<StoredBytes, JsonDocumentId>>> index_entries(
      const JsonIndexDefinition& definition) const;
  // `previous` / `next` are borrowed, none for an absent document: a whole
  // document is never copied just to be looked at.
  std::vector<persistence::RowMutation> index_mutations_for_change(
      const branch::BranchCatalogRecord& record, const JsonDocumentId& id, const JsonValue* previous,
      const JsonValue* next, std::span<const JsonIndexDefinition> definitions) const;
  std::vector<persistence::RowMutation> index_mutations_for_change(
      const branch::BranchCatalogRecord& record, const JsonDocumentId& id, const std::optional<JsonValue>& previous,
      const std::optional<JsonValue>& next, std::span<const JsonIndexDefinition> definitions) const {
    return index_mutations_for_change(record, id, previous ? &*previous : nullptr, next ? &*next : nullptr,
                                      definitions);
  }

 private:
  const JsonStore& store_;
};

}  // namespace morvex::engine::data::json
