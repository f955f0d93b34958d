// The space's JSON indexes: creating an index together
// with the entries of every existing document (one commit), dropping it with
// all its entries (one commit), reading the definitions of a space, and the
// entry changes one document change requires.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/data/json/json_indexes.h"
#include "engine/data/text_rules.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"
#include "engine/persistence/row_key.h"

namespace morvex::engine::data::json {

namespace {

using persistence::RowClass;
using persistence::RowTag;

constexpr std::string_view kKeyLoss = engine_codes::kDataLossJsonIndexKey;
// The content of an entry row is the same for every entry; what an entry says is held in its key
// alone.
const std::vector<uint8_t> kEntryValue{0x01};

EngineError key_loss(std::string_view message) { return EngineError::build(kKeyLoss, std::string(message)); }

// The index name held in a definition row key of `space`.
EngineResult<JsonIndexName> name_from_definition_key(const kv::ProductSpace& space, const RowKey& key) {
  // With an empty user key this gives the part that the space's definition keys share; a two-byte
  // length and the name follow it.
  const RowKey space_prefix = persistence::encode_user_key(RowTag::JsonIndexDefinition, space.as_str(), {});
  // The size test must come first, because std::equal reads as many bytes from the key as the
  // prefix has. A key that ends right at the prefix is refused too.
  if (key.size() <= space_prefix.size() || !std::equal(space_prefix.begin(), space_prefix.end(), key.begin()))
    return std::unexpected(key_loss("stored JSON index metadata key is not valid for the selected product space"));
  const size_t rest = key.size() - space_prefix.size();
  if (rest < 2) return std::unexpected(key_loss("stored JSON index metadata key is truncated"));
  // The length is big-endian: bytes 0x00 0x05 give 5, so the rest must be exactly 7 bytes, and
  // 0x01 0x00 gives 256, the longest name allowed.
  const size_t length = (size_t{key[space_prefix.size()]} << 8) | key[space_prefix.size() + 1];
  if (rest != 2 + length) return std::unexpected(key_loss("stored JSON index metadata key has trailing bytes"));
  std::string name(key.begin() + static_cast<std::ptrdiff_t>(space_prefix.size() + 2), key.end());
  if (!is_valid_utf8(name)) return std::unexpected(key_loss("stored JSON index metadata key is not valid UTF-8"));
  // A stored name passes the same check as a new one, so a length of 0 or a leading "_" ends here.
  // The error becomes key loss, since the fault lies in stored data and not in an argument.
  auto index_name = JsonIndexName::create(std::move(name));
  if (!index_name) return std::unexpected(key_loss("stored JSON index metadata key is not a valid index name"));
  return std::move(*index_name);
}

}  // namespace

// Scans the definition rows on the branch of a record the caller already holds. The first bad row
// fails the whole call, so a caller gets the full list or an error, never a shortened list.
EngineResult<std::vector<JsonIndexDefinition>> JsonIndexes::load_indexes(
    const branch::BranchCatalogRecord& record) const {
  const RowKey prefix = persistence::encode_user_key(RowTag::JsonIndexDefinition, store_.space().as_str(), {});
  MORVEX_ASSIGN_OR_RETURN(auto rows,
                          store_.persistence().scan_prefix_inner(record.storage_branch_id, RowClass::JsonIndex, prefix,
                                                                 read_latest(), std::nullopt, std::nullopt));
  std::vector<JsonIndexDefinition> definitions;
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    // Only the check matters here: the parsed name is dropped, and the definition comes from the
    // row's value.
    MORVEX_TRY(name_from_definition_key(store_.space(), row.key));
    if (!row.value)
      return std::unexpected(
          EngineError::build(engine_codes::kDataLossJsonIndex, "stored JSON index metadata row is missing a value"));
    MORVEX_ASSIGN_OR_RETURN(JsonIndexDefinition definition, decode_index_definition(*row.value));
    // Version and timestamp come from the commit that wrote the row, because create_index encodes
    // the definition before either is known.
    definition.created_version = row.commit_version;
    definition.created_timestamp = row.commit_timestamp;
    definitions.push_back(std::move(definition));
  }
  return definitions;
}

EngineResult<std::vector<JsonIndexDefinition>> JsonIndexes::list_indexes() const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  return load_indexes(record);
}

// Collects the definition row and one entry per document that yields a key, then commits them as
// one batch. A document that cannot be decoded ends the call before the commit, so no index
// appears with entries missing.
EngineResult<JsonIndexDefinition> JsonIndexes::create_index(JsonIndexName name, JsonPath field_path,
                                                            JsonIndexType kind) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  auto& store = store_.persistence();
  persistence::RowAddress definition_address{
      persistence::encode_json_index_key(RowTag::JsonIndexDefinition, store_.space(), name.as_str(), {}),
      record.storage_branch_id, RowClass::JsonIndex};
  MORVEX_ASSIGN_OR_RETURN(auto existing, store.read_row(definition_address, read_latest()));
  // A tombstone counts as absent, so the name of a dropped index can be used again.
  if (existing && existing->value && !existing->tombstone)
    return std::unexpected(EngineError::build(engine_codes::kAlreadyExistsJsonIndex, "JSON index already exists"));
  // The two zeros stand in for the created version and timestamp, filled in from the receipt after
  // the commit.
  JsonIndexDefinition definition{std::move(name), store_.space(), std::move(field_path), 0, 0, kind};
  MORVEX_ASSIGN_OR_RETURN(StoredBytes encoded, encode_index_definition(definition));
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowPut{std::move(definition_address), std::move(encoded)});
  MORVEX_ASSIGN_OR_RETURN(
      auto rows, store.scan_prefix_inner(record.storage_branch_id, RowClass::JsonDocument, store_.document_key({}),
                                         read_latest(), std::nullopt, std::nullopt));
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    MORVEX_ASSIGN_OR_RETURN(JsonDocumentId id, persistence::decode_json_document_id(store_.space(), row.key));
    MORVEX_ASSIGN_OR_RETURN(JsonDocument document, store_.document_from_row(id, row));
    auto key = extract_index_value(document.value.tree(), definition);
    // A document that yields no key for this index is left out without an error.
    if (!key) continue;
    // The document id is part of the entry key, so two documents with the same indexed value get
    // two rows.
    mutations.push_back(persistence::RowPut{
        persistence::RowAddress{
            persistence::encode_json_index_entry_key(store_.space(), definition.name.as_str(), *key, id),
            record.storage_branch_id, RowClass::JsonIndex},
        kEntryValue});
  }
  MORVEX_ASSIGN_OR_RETURN(DataCommitReceipt receipt, store_.commit_batch(record, std::move(mutations)));
  definition.created_version = receipt.version.get();
  definition.created_timestamp = receipt.timestamp.get();
  return definition;
}

// Returns false without committing when the index has no live definition; otherwise the definition
// and its entries go in one batch.
EngineResult<bool> JsonIndexes::drop_index(const JsonIndexName& name) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  auto& store = store_.persistence();
  persistence::RowAddress definition_address{
      persistence::encode_json_index_key(RowTag::JsonIndexDefinition, store_.space(), name.as_str(), {}),
      record.storage_branch_id, RowClass::JsonIndex};
  MORVEX_ASSIGN_OR_RETURN(auto existing, store.read_row(definition_address, read_latest()));
  if (!existing || !existing->value || existing->tombstone) return false;
  std::vector<persistence::RowMutation> mutations;
  mutations.push_back(persistence::RowDelete{std::move(definition_address)});
  const RowKey entries = persistence::encode_json_index_key(RowTag::JsonIndexEntry, store_.space(), name.as_str(), {});
  MORVEX_ASSIGN_OR_RETURN(auto rows, store.scan_prefix_inner(record.storage_branch_id, RowClass::JsonIndex, entries,
                                                             read_latest(), std::nullopt, std::nullopt));
  for (auto& row : rows) {
    if (row.tombstone) continue;
    // The key is moved out of the scanned row, which is not read again; the loop takes rows by
    // non-const reference for this.
    mutations.push_back(persistence::RowDelete{
        persistence::RowAddress{std::move(row.key), record.storage_branch_id, RowClass::JsonIndex}});
  }
  MORVEX_TRY(store_.commit_batch(record, std::move(mutations)));
  return true;
}

EngineResult<std::vector<std::pair<StoredBytes, JsonDocumentId>>> JsonIndexes::index_entries(
    const JsonIndexDefinition& definition) const {
  MORVEX_ASSIGN_OR_RETURN(auto record, store_.branch_record());
  const RowKey prefix =
      persistence::encode_json_index_key(RowTag::JsonIndexEntry, store_.space(), definition.name.as_str(), {});
  MORVEX_ASSIGN_OR_RETURN(auto rows,
                          store_.persistence().scan_prefix_inner(record.storage_branch_id, RowClass::JsonIndex, prefix,
                                                                 read_latest(), std::nullopt, std::nullopt));
  std::vector<std::pair<StoredBytes, JsonDocumentId>> entries;
  for (const auto& row : rows) {
    if (row.tombstone) continue;
    // Numeric keys are always 8 bytes and may hold 0xFF; text keys never do.
    auto rest = std::span<const uint8_t>(row.key).subspan(prefix.size());
    // Splits what follows the prefix into key bytes, a 0xFF and the id. For a numeric key and the
    // id "a1" that is 11 bytes, with the separator at 8 and the id from 9. Searching a numeric key
    // could stop at a 0xFF inside the number.
    size_t separator = definition.index_type == JsonIndexType::numeric
                           ? 8
                           : static_cast<size_t>(std::find(rest.begin(), rest.end(), 0xFF) - rest.begin());
    // Covers a numeric row too short to reach its separator and a failed search, which gives
    // rest.size().
    if (separator >= rest.size() || rest[separator] != 0xFF)
      return std::unexpected(key_loss("stored JSON index entry key has no document id"));
    std::string id_text(rest.begin() + static_cast<std::ptrdiff_t>(separator) + 1, rest.end());
    // An entry with nothing after the separator yields an empty id, which create refuses.
    auto id = JsonDocumentId::create(std::move(id_text));
    if (!id) return std::unexpected(key_loss("stored JSON index entry key has an invalid document id"));
    entries.emplace_back(StoredBytes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(separator)),
                         std::move(*id));
  }
  return entries;
}

// Works out the entry changes without reading or writing the store; the caller has to commit them.
// A new document gives only puts, a removed one only deletes.
std::vector<persistence::RowMutation> JsonIndexes::index_mutations_for_change(
    const branch::BranchCatalogRecord& record, const JsonDocumentId& id, const JsonValue* previous,
    const JsonValue* next, std::span<const JsonIndexDefinition> definitions) const {
  std::vector<persistence::RowMutation> mutations;
  for (const JsonIndexDefinition& definition : definitions) {
    auto old_key = previous ? extract_index_value(previous->tree(), definition) : std::nullopt;
    auto new_key = next ? extract_index_value(next->tree(), definition) : std::nullopt;
    // Same key, same document and a constant entry value mean the stored row is already right, so
    // nothing is written.
    if (old_key && new_key && *old_key == *new_key) continue;
    auto address = [&](const StoredBytes& key) {
      return persistence::RowAddress{
          persistence::encode_json_index_entry_key(store_.space(), definition.name.as_str(), key, id),
          record.storage_branch_id, RowClass::JsonIndex};
    };
    // If both keys exist they differ here: a numeric field going from 5 to 7 gives a delete of the
    // entry under 5 and a put under 7.
    if (old_key) mutations.push_back(persistence::RowDelete{address(*old_key)});
    if (new_key) mutations.push_back(persistence::RowPut{address(*new_key), kEntryValue});
  }
  return mutations;
}

}  // namespace morvex::engine::data::json
