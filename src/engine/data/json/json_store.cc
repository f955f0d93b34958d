// The rows and commits every JSON operation shares: document row addresses
// and keys, the scan of a prefix of document ids, the plain batch commit,
// and the commit of a document write that carries the memo of index
// definitions forward to the head it makes.
#include "engine/data/json/json_store.h"
#include "engine/diagnostics/error_codes.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::json {

namespace {

const EngineError& empty_json_batch() {
  static const EngineError kEmpty =
      EngineError::build(engine_codes::kInvalidArgumentJsonBatch, "JSON batch must contain at least one mutation");
  return kEmpty;
}

}  // namespace

persistence::RowAddress JsonStore::row_address(const branch::BranchCatalogRecord& record,
                                               const JsonDocumentId& id) const {
  return persistence::RowAddress{persistence::encode_json_document_key(view_.space(), id), record.storage_branch_id,
                                 persistence::RowClass::JsonDocument};
}

EngineResult<std::optional<PersistenceReadRow>> JsonStore::read_latest_row(const branch::BranchCatalogRecord& record,
                                                                           const JsonDocumentId& id) const {
  return view_.persistence().read_row(row_address(record, id), read_latest());
}

EngineResult<DataCommitReceipt> JsonStore::commit_batch(const branch::BranchCatalogRecord& record,
                                                        std::vector<persistence::RowMutation> mutations) const {
  return view_.commit_batch(record, std::move(mutations), empty_json_batch());
}

EngineResult<DataCommitReceipt> JsonStore::commit_write(const branch::BranchCatalogRecord& record,
                                                        std::vector<persistence::RowMutation> mutations,
                                                        std::optional<uint64_t> head) const {
  if (index_memo_ == nullptr) return commit_batch(record, std::move(mutations));
  // The head was read just now and nothing was committed since; without a
  // memo the view reads it for its own memo as it always does.
  MORVEX_ASSIGN_OR_RETURN(DataCommitReceipt receipt,
                          view_.commit_at_head(record, std::move(mutations), empty_json_batch(), head));
  if (head) index_memo_->advance(record.storage_branch_id, record.generation, *head, receipt.version.get());
  return receipt;
}

RowKey JsonStore::document_key(std::string_view id_bytes) const {
  return persistence::encode_user_key(persistence::RowTag::JsonDocument, view_.space().as_str(),
                                      storage::format::as_bytes(id_bytes));
}

EngineResult<std::vector<PersistenceReadRow>> JsonStore::scan_document_prefix(const branch::BranchCatalogRecord& record,
                                                                              const std::optional<std::string>& prefix,
                                                                              const ReadSelector& selector) const {
  return view_.persistence().scan_prefix_inner(record.storage_branch_id, persistence::RowClass::JsonDocument,
                                               document_key(prefix ? *prefix : std::string()), selector, std::nullopt,
                                               std::nullopt);
}

}  // namespace morvex::engine::data::json
