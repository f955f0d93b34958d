// Vector handlers that work on one vector named by its key: upsert, get,
// exists, history, delete and the two partial updates. Each converts the
// collection name, then the key, then its own inputs (a text is embedded as
// a document before the scope is looked at), resolves the scope last and
// makes one VectorService call; a key without a live vector is an answer
// (a miss, false, null, or the not_found effect), never an error.
#include <nlohmann/json.hpp>

#include "executor/handler/engine_call.h"
#include "executor/handler/kv_json_convert.h"
#include "executor/vector/vector_convert.h"
#include "executor/vector/vector_handler.h"

namespace morvex::executor::executor {

namespace vector_item {

using types::common::MutationEffect;
using types::common::MutationEffectKind;

// An update of a key without a live vector committed nothing and has neither revision nor receipt.
template <class Result>
Output update_output(const engine_vector::VectorCollectionName& collection,
                     const engine_vector::VectorUpdateOutcome& outcome) {
  // The effect follows `outcome.updated` alone. A key that was found gives {true, updated, true,
  // 1} and a key without a live vector gives {false, not_found, false, 0}, so a miss still goes
  // out as a normal output.
  const MutationEffect effect = outcome.updated ? MutationEffect{true, MutationEffectKind::updated, true, 1}
                                                : MutationEffect{false, MutationEffectKind::not_found, false, 0};
  // The receipt is tested on its own field rather than on `updated`, and stays empty when the
  // engine reports no commit. The key in the answer comes from the outcome, which lets both
  // callers move their command's key away before the call.
  std::optional<types::common::CommitReceipt> commit;
  if (outcome.commit) commit = commit_receipt(*outcome.commit);
  return Output(Result{collection.as_str(), outcome.key.as_str(), effect, std::move(commit), outcome.vector_revision});
}

}  // namespace vector_item

ExecutorResult<Output> VectorHandler::execute_vector_upsert(types::vector_commands::VectorUpsert command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  // The key is passed without a move because the answer at the end echoes `command.key`. Moving it
  // here would leave that string in an unspecified state.
  MORVEX_ASSIGN_OR_RETURN(auto key, vector_key(command.key));
  // The vector is moved into the request, but branch and space are not, since `vector_service`
  // reads both again further down. The collection name has to be converted by now because the
  // resolver takes it as an argument.
  MORVEX_ASSIGN_OR_RETURN(
      auto wire,
      resolve_document_vector(*this, {command.branch, command.space, std::move(command.vector), command.text}, name));
  MORVEX_ASSIGN_OR_RETURN(auto embedding, vector_embedding(wire));
  // The metadata stays inside its result until the call: g++ 12, depending on
  // what else shares the unity batch, took the destruction of a moved-out
  // std::optional copy for a read of an uninitialised shared_ptr.
  auto metadata = optional_vector_metadata(command.metadata);
  // Metadata that fails to convert returns here, before the scope is resolved and before anything
  // is written.
  if (!metadata) return std::unexpected(std::move(metadata).error());
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  // Key, embedding and metadata are handed over for good, while `name` is passed without a move
  // because the answer still needs it.
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.writes().upsert(name, std::move(key), std::move(embedding),
                                                                            std::move(*metadata))));
  return vector_write_output(name, std::move(command.key), outcome.commit, outcome.vector_revision, outcome.created);
}

ExecutorResult<Output> VectorHandler::execute_vector_get(types::vector_commands::VectorGet command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  // The key can be moved here because the answer is built from the entry alone and `command.key`
  // is not read again.
  MORVEX_ASSIGN_OR_RETURN(auto key, vector_key(std::move(command.key)));
  // Both ways of naming a past state, `as_of` and `as_of_time`, become one selector for the given
  // branch. A selector that cannot be built ends the command before the read.
  MORVEX_ASSIGN_OR_RETURN(auto as_of, vector_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto entry, from_engine(service.reads().get_with_selector(name, key, as_of)));
  using Maybe = types::common::Maybe<types::vector::VectorVersionedData>;
  // An engine failure has already returned above, so an empty entry here can only mean that no
  // vector was found at the chosen read point, and it becomes a miss.
  return Output(output::VectorDataResult{entry ? Maybe::hit(vector_versioned_data(*entry)) : Maybe::miss()});
}

ExecutorResult<Output> VectorHandler::execute_vector_exists(types::vector_commands::VectorExists command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto key, vector_key(std::move(command.key)));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  // No selector is passed, as the command's read point is not configurable here. A false answer is
  // a value and is kept apart from a failed call, which the macro returns as an error.
  MORVEX_ASSIGN_OR_RETURN(bool exists, from_engine(service.reads().exists(name, key)));
  return Output(output::BoolValue{exists});
}

ExecutorResult<Output> VectorHandler::execute_vector_history(types::vector_commands::VectorHistory command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  // The original key text is kept because each history row below is labelled with it.
  MORVEX_ASSIGN_OR_RETURN(auto key, vector_key(command.key));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto history, from_engine(service.reads().history(name, key)));
  // An absent history and an empty one stay distinct. Without a history the result remains null,
  // while a history with no rows would give a present result with an empty list.
  std::optional<types::vector::VectorHistoryResult> result;
  if (history) {
    result.emplace();
    result->items.reserve(history->rows().size());
    // `command.key` is reused on each pass and so must not be moved. With three rows, a move on
    // the first pass could leave the second and third without their key. The rows keep the order
    // in which the engine returned them.
    for (const auto& row : history->rows()) result->items.push_back(vector_history_item(command.key, row));
  }
  return Output(output::VectorVersionHistory{std::move(result)});
}

ExecutorResult<Output> VectorHandler::execute_vector_delete(types::vector_commands::VectorDelete command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto key, vector_key(command.key));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  // The converted key is consumed by the call. The answer uses the text still held in the command,
  // which is why the conversion above did not move it.
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.writes().remove(name, std::move(key))));
  using types::common::MutationEffectKind;
  // Deleting a key that has no live vector gives {false, not_found, false, 0}, so repeating a
  // delete does not fail on that account. A delete that removed the vector gives {true, deleted,
  // true, 1}.
  const types::common::MutationEffect effect =
      outcome.deleted ? types::common::MutationEffect{true, MutationEffectKind::deleted, true, 1}
                      : types::common::MutationEffect{false, MutationEffectKind::not_found, false, 0};
  std::optional<types::common::CommitReceipt> commit;
  if (outcome.commit) commit = commit_receipt(*outcome.commit);
  // This is the last use of `command.key`, so it may be moved now. The closing braces leave the
  // final member of the result at its default value.
  return Output(output::VectorDeleteResult{name.as_str(), std::move(command.key), effect, std::move(commit), {}});
}

ExecutorResult<Output> VectorHandler::execute_vector_update_metadata(types::vector_commands::VectorUpdateMetadata command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto key, vector_key(std::move(command.key)));
  // The patch is turned into the engine's value tree and checked by `create` before the scope is
  // resolved, so a refused patch never reaches the write.
  MORVEX_ASSIGN_OR_RETURN(auto patch, from_engine(engine_vector::VectorMetadataPatch::create(
                                          core::json::to_value_tree(command.patch))));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome, from_engine(service.writes().update_metadata(name, std::move(key), patch)));
  return vector_item::update_output<output::VectorMetadataUpdateResult>(name, outcome);
}

ExecutorResult<Output> VectorHandler::execute_vector_update_embedding(
    types::vector_commands::VectorUpdateEmbedding command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto key, vector_key(std::move(command.key)));
  // As in an upsert, the input is either a vector or a text to embed, and the collection name goes
  // along with it. Only the embedding is sent to the engine; the call carries no metadata.
  MORVEX_ASSIGN_OR_RETURN(
      auto wire,
      resolve_document_vector(*this, {command.branch, command.space, std::move(command.vector), command.text}, name));
  MORVEX_ASSIGN_OR_RETURN(auto embedding, vector_embedding(wire));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto outcome,
                          from_engine(service.writes().update_embedding(name, std::move(key), std::move(embedding))));
  // The template argument only selects the output type. Effect, receipt and revision are filled in
  // the same way as for a metadata update.
  return vector_item::update_output<output::VectorEmbeddingUpdateResult>(name, outcome);
}

}  // namespace morvex::executor::executor
