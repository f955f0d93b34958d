// Vector collection handlers. Each validates the names first (the collection,
// then the dimension and model of a new collection, or the declared model),
// then resolves the scope and makes one VectorService call; the engine does
// every write in one commit after its own checks, so a refused command
// writes nothing. Summaries answer as one terminal page.
#include "engine/diagnostics/error_codes.h"
#include "executor/handler/engine_call.h"
#include "executor/vector/vector_convert.h"
#include "executor/vector/vector_handler.h"

namespace morvex::executor::executor {

namespace {

// Wraps summaries in the one payload that create, list, stats and set-model share, so a single
// collection comes back as a list of one.
Output collection_list(std::vector<types::vector::VectorCollectionInfo> items) {
  return Output(output::VectorCollectionList{std::move(items)});
}

}  // namespace

// The config is built in two steps, dimension with metric first and the optional model second.
// With a bad dimension and a bad model in the same command, the dimension's error is the one
// returned.
ExecutorResult<Output> VectorHandler::execute_vector_create_collection(
    types::vector_commands::VectorCreateCollection command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto config, from_engine(engine_vector::VectorConfig::create(
                                           command.dimension, vector_metric(command.metric))));
  if (command.embedding_model) {
    MORVEX_ASSIGN_OR_RETURN(auto model,
                            from_engine(engine_vector::EmbeddingModelId::create(std::move(*command.embedding_model))));
    // with_embedding_model returns the config to keep, so its result must be assigned back or the
    // model would be lost.
    config = config.with_embedding_model(std::move(model));
  }
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  // The engine's own record of the new collection feeds the answer, not the command's fields.
  MORVEX_ASSIGN_OR_RETURN(auto info,
                          from_engine(service.collections().create_collection(std::move(name), std::move(config))));
  return collection_list({vector_collection_info(info)});
}

ExecutorResult<Output> VectorHandler::execute_vector_delete_collection(
    types::vector_commands::VectorDeleteCollection command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  // A false from the engine is still a successful answer, sent as a plain BoolValue; only an
  // engine error makes the command fail.
  MORVEX_ASSIGN_OR_RETURN(bool deleted, from_engine(service.collections().delete_collection(name, command.force)));
  return Output(output::BoolValue{deleted});
}

// With no name to check, resolving the scope is the first step that can fail. Summaries keep the
// engine's order, and a scope without collections gives an empty list, not an error.
ExecutorResult<Output> VectorHandler::execute_vector_list_collections(
    types::vector_commands::VectorListCollections command) {
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto infos, from_engine(service.collections().list_collections()));
  std::vector<types::vector::VectorCollectionInfo> items;
  items.reserve(infos.size());
  for (const auto& info : infos) items.push_back(vector_collection_info(info));
  return collection_list(std::move(items));
}

ExecutorResult<Output> VectorHandler::execute_vector_collection_stats(
    types::vector_commands::VectorCollectionStats command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto info, from_engine(service.collections().collection_info(name)));
  // Two outcomes are kept apart here: a failed lookup has already returned above, while a lookup
  // that succeeded but found nothing arrives as an empty optional. It must be turned into the
  // not-found error before the dereference below.
  if (!info) {
    return std::unexpected(
        error::render_status(engine_codes::kNotFoundVectorCollection, "vector collection does not exist"));
  }
  return collection_list({vector_collection_info(*info)});
}

// Both texts are checked before the scope is resolved, the collection name first, so a malformed
// model id is reported even when the branch or space could not be resolved.
ExecutorResult<Output> VectorHandler::execute_vector_set_embedding_model(
    types::vector_commands::VectorSetEmbeddingModel command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto model, from_engine(engine_vector::EmbeddingModelId::create(std::move(command.model))));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto info,
                          from_engine(service.collections().declare_embedding_model(name, std::move(model))));
  // Answers with the summary returned by the declaration itself, so no second lookup is needed to
  // show the collection's state after it.
  return collection_list({vector_collection_info(info)});
}

}  // namespace morvex::executor::executor
