/*
 * Gives the batch templates of the header concrete, named entry points for the item types handlers
 * use. The finish functions first turn slots into a plain item list, which aborts on an unfilled
 * slot, and then pass it to an itemwise builder that derives status and receipt. The duplicate-key
 * functions stand apart and share one code and message.
 */
#include "executor/handler/batch.h"

#include "executor/error/error_codes.h"

namespace morvex::executor::executor {

using types::kv_branch::BatchExistsItemResult;
using types::kv_branch::BatchItemResult;

BatchResult<BatchItemResult> kv_batch_result(std::vector<BatchItem<BatchItemResult>> items) {
  return itemwise_batch_result(std::move(items));
}

BatchResult<BatchExistsItemResult> kv_batch_exists_result(std::vector<BatchItem<BatchExistsItemResult>> items) {
  return itemwise_batch_result(std::move(items));
}

BatchResult<BatchExistsPresence> presence_exists_result(std::vector<BatchItem<BatchExistsPresence>> items) {
  return itemwise_batch_result(std::move(items));
}

BatchResult<BatchItemResult> finish_batch_results(BatchSlots<BatchItemResult> slots) {
  // The label only feeds the failed check's message, here "all batch result slots are filled".
  return kv_batch_result(unwrap_slots(std::move(slots), "batch result"));
}

BatchResult<BatchExistsPresence> finish_presence_exists_results(BatchSlots<BatchExistsPresence> slots) {
  return presence_exists_result(unwrap_slots(std::move(slots), "batch exists result"));
}

BatchResult<types::vector::VectorBatchItemResult> finish_vector_batch_results(
    BatchSlots<types::vector::VectorBatchItemResult> slots) {
  return itemwise_batch_result(unwrap_slots(std::move(slots), "vector batch result"));
}

BatchResult<types::vector::VectorBatchGetItemResult> finish_vector_batch_get_results(
    BatchSlots<types::vector::VectorBatchGetItemResult> slots) {
  return itemwise_batch_result(unwrap_slots(std::move(slots), "vector batch get result"));
}

namespace {
// Shared by the scan and the ready-made error below, so both report a repeat identically.
constexpr std::string_view kKvDuplicateCode = executor_codes::kInvalidArgumentKvBatchDuplicateKey;
constexpr std::string_view kKvDuplicateMessage = "KV batch contains duplicate keys";
}  // namespace

error::ExecutorResult<void> reject_duplicate_valid_keys(std::span<const KvValidEntry> entries) {
  // Only key bytes are compared, so a repeated key is refused even when its values differ: keys a,
  // b, a fail at the third entry. The lambda takes the entry by reference because the returned
  // view points into its bytes.
  return reject_duplicates(
      entries, [](const KvValidEntry& entry) { return kv_key_view(entry.key_bytes.data); }, kKvDuplicateCode,
      kKvDuplicateMessage);
}

error::ExecutorError duplicate_valid_keys_error() {
  return error::render_status(kKvDuplicateCode, std::string(kKvDuplicateMessage));
}

}  // namespace morvex::executor::executor
