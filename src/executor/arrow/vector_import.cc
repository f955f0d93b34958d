/*
 * Loads table rows into a vector collection that must already exist. import_vector looks the
 * collection up once, then gives import_per_batch a prototype command and a callback that turns
 * one row into an entry. The callback checks the key, reads the embedding, and then looks at the
 * existence flag and the metadata. A row without a usable embedding yields no entry, whereas a bad
 * key, a missing collection or metadata that cannot be converted is an error.
 */
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/json_content.h"
#include "engine/data/text_rules.h"
#include "engine/diagnostics/error_codes.h"
#include "executor/arrow/import_targets.h"
#include "executor/error/error_codes.h"

namespace morvex::executor::arrow {

namespace {

using VectorEntry = types::vector_input::BatchVectorEntry;

// The embedding of one cell as 32-bit floats; none when the row carries no
// usable embedding (a null cell or element, a non-finite value, a Float64
// beyond the 32-bit range). A value below that range rounds, possibly to 0.
std::optional<std::vector<float>> embedding_at(const columnar::Array& column, size_t row) {
  if (column.is_null(row)) return std::nullopt;
  // The range is half-open and indexes the child array: 6 and 9 mean elements 6, 7 and 8. An empty
  // list gives an empty vector, which is not the same as none.
  const auto [first, last] = column.list_range(row);
  const columnar::Array& items = column.child(0);
  // Any element type other than float64 is read as float32, so the column must have one of these
  // two.
  const bool wide = items.type().id == columnar::TypeId::float64;
  std::vector<float> values;
  values.reserve(last - first);
  for (size_t at = first; at < last; ++at) {
    if (items.is_null(at)) return std::nullopt;
    if (wide) {
      const double value = items.float64_at(at);
      // The range test has to precede the cast, since converting a double outside float's range is
      // undefined in C++. 1e39 exceeds the limit of about 3.4e38 and drops the whole row, not just
      // the element. NaN needs the isfinite test because it compares false with the limit.
      if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::nullopt;
      }
      values.push_back(static_cast<float>(value));
    } else {
      const float value = items.float32_at(at);
      if (!std::isfinite(value)) return std::nullopt;
      values.push_back(value);
    }
  }
  return values;
}

Result<std::optional<core::json::JsonContent>, error::ExecutorError> metadata_at(const RowPlace& place,
                                                                                 const ImportMapping& mapping) {
  using Metadata = std::optional<core::json::JsonContent>;
  // A metadata column takes precedence over the extra columns, and a null cell in it means no
  // metadata, without falling back to them.
  if (mapping.metadata_index) {
    const auto& column = place.batch.column(*mapping.metadata_index);
    if (column.is_null(place.row)) return Metadata();
    auto value = cell_to_json_document(column, place.row);
    if (!value) return std::unexpected(place.cell_refusal(*mapping.metadata_index, std::move(value.error())));
    return Metadata(core::json::from_value_tree(*value));
  }
  // With no extra columns the entry has no metadata, rather than an empty object.
  if (mapping.extra_indices.empty()) return Metadata();
  auto object = row_to_json_object(place.batch, place.row, mapping.extra_indices, mapping.extra_names);
  // The conversion's own error is dropped; extras_refusal builds the returned one from the row's
  // place and the mapping.
  if (!object) return std::unexpected(extras_refusal(place, mapping));
  return Metadata(core::json::from_value_tree(*object));
}

}  // namespace

Result<ImportCounters, error::ExecutorError> import_vector(executor::Executor& executor,
                                                           const types::arrow::ArrowImport& request,
                                                           const std::string& collection, const columnar::Table& table,
                                                           const ImportMapping& mapping) {
  types::vector_commands::VectorListCollections listing;
  listing.branch = request.branch;
  listing.space = request.space;
  MORVEX_ASSIGN_OR_RETURN(auto listed, (run_expecting<output::VectorCollectionList>(
                                           executor, command::CommandKind::vector_list_collections,
                                           std::move(listing), "vector_list_collections")));
  bool exists = false;
  for (const auto& info : listed.items) exists = exists || info.name == collection;

  // Holds what the batches share: branch, space and collection.
  types::vector_commands::VectorBatchUpsert prototype;
  prototype.branch = request.branch;
  prototype.space = request.space;
  prototype.collection = collection;
  auto make_entry = [&](const RowPlace& place,
                        std::vector<uint8_t> key) -> Result<std::optional<VectorEntry>, error::ExecutorError> {
    // The key is checked before the embedding, so an invalid key is an error even in a row that
    // would otherwise be skipped.
    std::string key_text(key.begin(), key.end());
    if (!engine::data::is_valid_utf8(key_text)) {
      return std::unexpected(place.cell_refusal(
          mapping.key_index, error::render_status(executor_codes::kInvalidArgumentArrowVectorKey,
                                                  "vector import key is not valid UTF-8: invalid byte sequence")));
    }
    // The mapping must have a value_index here, as it is dereferenced directly.
    auto embedding = embedding_at(place.batch.column(*mapping.value_index), place.row);
    if (!embedding) return std::optional<VectorEntry>();
    // Reported only here, so a file without one usable row succeeds.
    if (!exists) {
      return std::unexpected(error::render_status(
          engine_codes::kNotFoundVectorCollection,
          "vector collection `" + collection +
              "` does not exist; create it with the desired distance metric before importing (Arrow import does "
              "not create vector collections)"));
    }
    MORVEX_ASSIGN_OR_RETURN(auto metadata, metadata_at(place, mapping));
    // Widening back to double is exact but does not restore lost digits: a Float64 cell of 0.1 is
    // sent as about 0.10000000149.
    return std::optional<VectorEntry>(VectorEntry{
        std::move(key_text), std::vector<double>(embedding->begin(), embedding->end()), std::move(metadata)});
  };
  // The callback holds references to locals and parameters of this function, so it must not
  // outlive this call. The last argument accepts a result item only if it was applied and carries
  // no error.
  return import_per_batch<output::VectorBatchUpsertResults>(
      executor, prototype, table, mapping, command::CommandKind::vector_batch_upsert, "vector_batch_upsert",
      make_entry, [](const auto& item) { return !item.error && item.applied; });
}

}  // namespace morvex::executor::arrow
