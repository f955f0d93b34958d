// VectorHandler: the vector family's commands (collections, items,
// listings, queries, batches: vector_*.cc) over the scope the executor lends
// it for one command, with the inference service that embeds texts.
//
// What every vector handler shares beyond the converters: the read point of
// a reading command, and the rule by which a write or a search takes either
// a vector or a text to embed (a non-empty vector and a text present are
// refused together, neither is refused; the empty text is a text). A text is
// embedded by VectorHandler::embed_with_collection_model: as a query for searches
// (with the command's read point), as a document for writes (at the latest
// state).
//
// API:
//   VectorHandler(context).vector_service(branch, space)    resolved like KvHandler::kv_service
//   VectorHandler(context).execute_vector_*(command)
//   vector_read_selector(handler, branch, as_of, as_of_time)
//   resolve_vector_or_text(vector, text, embed)          embed(text) -> ExecutorResult<wire vector>
//   resolve_query_vector(handler, command fields, collection, as_of)
//   resolve_document_vector(handler or executor, command fields, collection)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_names.h"
#include "engine/data/vector/vector_service.h"
#include "executor/error/error_codes.h"
#include "executor/handler/family_handler.h"
#include "executor/types/vector_commands/vector_batch_commands.h"
#include "executor/types/vector_commands/vector_collection_commands.h"
#include "executor/types/vector_commands/vector_query_commands.h"
#include "executor/types/vector_commands/vector_read_commands.h"
#include "executor/types/vector_commands/vector_write_commands.h"
#include "inference/wire/embeddings_request.h"

namespace morvex::executor::executor {

class VectorHandler : public FamilyHandler {
 public:
  explicit VectorHandler(const HandlerContext& context) : FamilyHandler(context), inference_(context.inference) {}

  ExecutorResult<engine::data::vector::VectorService> vector_service(const std::optional<std::string>& branch,
                                                                     const std::optional<std::string>& space);
  // The text's vector from the inference service, embedded by the model the
  // collection records at `as_of` (the latest state when none); `role` is the
  // request's input type (query for searches, document for writes).
  ExecutorResult<std::vector<double>> embed_with_collection_model(
      const std::optional<std::string>& branch, const std::optional<std::string>& space,
      const engine::data::vector::VectorCollectionName& collection, const std::string& text,
      inference::wire::InputType role, const engine::data::ReadSelector& as_of);
  // Vector collection handlers (vector_collection.cc).
  ExecutorResult<Output> execute_vector_create_collection(types::vector_commands::VectorCreateCollection command);
  ExecutorResult<Output> execute_vector_delete_collection(types::vector_commands::VectorDeleteCollection command);
  ExecutorResult<Output> execute_vector_list_collections(types::vector_commands::VectorListCollections command);
  ExecutorResult<Output> execute_vector_collection_stats(types::vector_commands::VectorCollectionStats command);
  ExecutorResult<Output> execute_vector_set_embedding_model(types::vector_commands::VectorSetEmbeddingModel command);
  // Vector similarity search handlers (vector_query.cc).
  ExecutorResult<Output> execute_vector_query(types::vector_commands::VectorQuery command);
  ExecutorResult<Output> execute_vector_index_query(types::vector_commands::VectorIndexQuery command);
  // Vector single-item handlers (vector_item.cc).
  ExecutorResult<Output> execute_vector_upsert(types::vector_commands::VectorUpsert command);
  ExecutorResult<Output> execute_vector_get(types::vector_commands::VectorGet command);
  ExecutorResult<Output> execute_vector_exists(types::vector_commands::VectorExists command);
  ExecutorResult<Output> execute_vector_history(types::vector_commands::VectorHistory command);
  ExecutorResult<Output> execute_vector_delete(types::vector_commands::VectorDelete command);
  ExecutorResult<Output> execute_vector_update_metadata(types::vector_commands::VectorUpdateMetadata command);
  ExecutorResult<Output> execute_vector_update_embedding(types::vector_commands::VectorUpdateEmbedding command);
  // Vector listing handlers (vector_listing.cc).
  ExecutorResult<Output> execute_vector_scan(types::vector_commands::VectorScan command);
  ExecutorResult<Output> execute_vector_count(types::vector_commands::VectorCount command);
  ExecutorResult<Output> execute_vector_sample(types::vector_commands::VectorSample command);
  ExecutorResult<Output> execute_vector_list_keys(types::vector_commands::VectorListKeys command);
  // Vector batch and bulk-delete handlers (vector_batch.cc).
  ExecutorResult<Output> execute_vector_batch_upsert(types::vector_commands::VectorBatchUpsert command);
  ExecutorResult<Output> execute_vector_batch_get(types::vector_commands::VectorBatchGet command);
  ExecutorResult<Output> execute_vector_batch_exists(types::vector_commands::VectorBatchExists command);
  ExecutorResult<Output> execute_vector_batch_delete(types::vector_commands::VectorBatchDelete command);
  ExecutorResult<Output> execute_vector_delete_by_filter(types::vector_commands::VectorDeleteByFilter command);
  ExecutorResult<Output> execute_vector_delete_all(types::vector_commands::VectorDeleteAll command);

 private:
  const std::shared_ptr<const InferenceService>& inference_;
};

// `as_of` is a commit timestamp; `as_of_time` resolves to the commit version
// visible at that instant on the branch; neither reads the latest state.
ExecutorResult<engine::data::ReadSelector> vector_read_selector(FamilyHandler& handler,
                                                                     const std::optional<std::string>& branch,
                                                                     std::optional<uint64_t> as_of,
                                                                     std::optional<uint64_t> as_of_time);

template <class Embed>
ExecutorResult<std::vector<double>> resolve_vector_or_text(std::vector<double> vector,
                                                           const std::optional<std::string>& text, Embed&& embed) {
  if (!vector.empty()) {
    if (text) {
      return std::unexpected(error::render_status(executor_codes::kInvalidArgumentVectorInput,
                                                  "pass either a vector or a text to embed, not both"));
    }
    return vector;
  }
  if (!text) {
    return std::unexpected(
        error::render_status(executor_codes::kInvalidArgumentVectorInput, "pass a vector, or a text to embed"));
  }
  return std::forward<Embed>(embed)(*text);
}

// The fields of a command that carries a vector or a text.
struct VectorOrText {
  const std::optional<std::string>& branch;
  const std::optional<std::string>& space;
  std::vector<double> vector;
  const std::optional<std::string>& text;
};

// A search's query: a text is embedded as a query with the model recorded as of `as_of`.
ExecutorResult<std::vector<double>> resolve_query_vector(VectorHandler& handler, VectorOrText input,
                                                         const engine::data::vector::VectorCollectionName& collection,
                                                         const engine::data::ReadSelector& as_of);
// A written vector: a text is embedded as a document with the latest recorded model.
ExecutorResult<std::vector<double>> resolve_document_vector(
    VectorHandler& handler, VectorOrText input, const engine::data::vector::VectorCollectionName& collection);
// The same through a whole executor's scope.
ExecutorResult<std::vector<double>> resolve_document_vector(
    Executor& executor, VectorOrText input, const engine::data::vector::VectorCollectionName& collection);

}  // namespace morvex::executor::executor
