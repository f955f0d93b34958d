// The vector scope, the read point of a reading vector command and the
// embedding of a command's text with the model its collection records.
#include "executor/vector/vector_handler.h"

#include "engine/api/database.h"
#include "engine/branch/branch_name.h"
#include "engine/data/kv/product_space.h"
#include "executor/handler/engine_call.h"
#include "executor/inference/inference_service.h"
#include "inference/error/error_codes.h"

namespace morvex::executor::executor {

namespace wire = inference::wire;

// The branch is resolved before the space, so the branch's error wins when both are bad. The
// database is asked only once both have resolved.
ExecutorResult<engine::data::vector::VectorService> VectorHandler::vector_service(const std::optional<std::string>& branch,
                                                                             const std::optional<std::string>& space) {
  MORVEX_ASSIGN_OR_RETURN(auto branch_name, scope_branch(branch));
  MORVEX_ASSIGN_OR_RETURN(auto product_space, scope_space(space));
  return from_engine(database_->vector(branch_name, product_space));
}

ExecutorResult<std::vector<double>> VectorHandler::embed_with_collection_model(
    const std::optional<std::string>& branch, const std::optional<std::string>& space,
    const engine::data::vector::VectorCollectionName& collection, const std::string& text, wire::InputType role,
    const engine::data::ReadSelector& as_of) {
  // Declared outside the block so that the model id outlives the service that looked it up; the
  // inference call below then runs without that view.
  std::optional<engine::data::vector::EmbeddingModelId> model;
  {
    // The view lives only for the lookup: a model declared after `as_of`
    // does not vouch for the vectors the collection held then.
    MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(branch, space));
    MORVEX_ASSIGN_OR_RETURN(
        model, from_engine(service.collections().recorded_embedding_model_with_selector(collection, as_of)));
  }
  wire::EmbeddingsRequest request;
  request.input = wire::EmbedInput::single(text);
  request.input_type = role;
  // The model is chosen by the collection's record and cannot be overridden by the command.
  auto answer = inference_->embeddings(model->as_str(), request);
  // The collection name is added to the inference error because the caller named a collection, not
  // a model.
  if (!answer) return std::unexpected(error::ExecutorError::from_inference(answer.error(), collection.as_str()));
  // Only the first item counts, whatever its index; its length is judged by
  // the engine against the collection's dimension.
  if (answer->data.empty()) {
    return std::unexpected(error::render_status(inference_codes::kProviderMalformedResponse,
                                                "the embedding provider returned no vector for the text"));
  }
  // This refers to memory owned by the answer, so the values must be copied out before the
  // function returns.
  const std::vector<float>& embedding = answer->data.front().embedding;
  // Widening float to double is exact, so narrowing to f32 later gives back the same numbers: 0.1f
  // becomes about 0.100000001490116 and returns to 0.1f.
  return std::vector<double>(embedding.begin(), embedding.end());
}

ExecutorResult<engine::data::ReadSelector> vector_read_selector(FamilyHandler& handler,
                                                                     const std::optional<std::string>& branch,
                                                                     std::optional<uint64_t> as_of,
                                                                     std::optional<uint64_t> as_of_time) {
  // Runs even when as_of is given, so an error from resolving the read point is returned before a
  // selector is built.
  MORVEX_ASSIGN_OR_RETURN(auto version, handler.resolve_as_of(branch, as_of, as_of_time));
  if (!version) return engine::data::read_latest();
  // For as_of the resolved version is dropped and the timestamp itself is used: as_of 1700 reads
  // at timestamp 1700. With only as_of_time, resolved for example to version 42, the read is at
  // version 42. This test must therefore come before the version return.
  if (as_of) return engine::data::read_at_timestamp(core::Timestamp(*as_of));
  return engine::data::read_at_version(core::CommitVersion(*version));
}

// A supplied vector is returned as it is, without touching the inference service or as_of.
// VectorOrText holds references to the branch, space and text, so the command that owns them must
// outlive this call.
ExecutorResult<std::vector<double>> resolve_query_vector(VectorHandler& handler, VectorOrText input,
                                                         const engine::data::vector::VectorCollectionName& collection,
                                                         const engine::data::ReadSelector& as_of) {
  // Only the vector is moved out of input; the lambda still reads its other fields by reference,
  // which holds because it is called before resolve_vector_or_text returns.
  return resolve_vector_or_text(std::move(input.vector), input.text, [&](const std::string& text) {
    return handler.embed_with_collection_model(input.branch, input.space, collection, text, wire::InputType::query,
                                               as_of);
  });
}

ExecutorResult<std::vector<double>> resolve_document_vector(
    VectorHandler& handler, VectorOrText input, const engine::data::vector::VectorCollectionName& collection) {
  return resolve_vector_or_text(std::move(input.vector), input.text, [&](const std::string& text) {
    // The role differs from the search path because some models embed stored text and queries
    // differently.
    return handler.embed_with_collection_model(input.branch, input.space, collection, text, wire::InputType::document,
                                               engine::data::read_latest());
  });
}

// Builds a handler for this one call and passes it on; the handler argument selects the overload
// above, so this does not call itself.
ExecutorResult<std::vector<double>> resolve_document_vector(
    Executor& executor, VectorOrText input, const engine::data::vector::VectorCollectionName& collection) {
  VectorHandler handler(ExecutorAccess::context(executor));
  return resolve_document_vector(handler, std::move(input), collection);
}

}  // namespace morvex::executor::executor
