// Vector similarity search handlers. Both run the engine's one top-k search
// under its default policy and only read. "vector_query" resolves its read
// point before its query, since a text is embedded with the model the
// collection recorded at that point; "vector_index_query" takes a vector
// only, converts it (and its filter) first, and answers with how the index
// was used.
#include "engine/data/vector/vector_index_policy.h"
#include "executor/handler/engine_call.h"
#include "executor/vector/vector_convert.h"
#include "executor/vector/vector_handler.h"

namespace morvex::executor::executor {

namespace {

// The public searches run under the engine's default policy.
const engine_vector::VectorIndexPolicy kVectorSearchPolicy{};

}  // namespace

ExecutorResult<Output> VectorHandler::execute_vector_query(types::vector_commands::VectorQuery command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto as_of, vector_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(
      auto wire, resolve_query_vector(*this, {command.branch, command.space, std::move(command.query), command.text},
                                      name, as_of));
  MORVEX_ASSIGN_OR_RETURN(auto embedding, vector_embedding(wire));
  MORVEX_ASSIGN_OR_RETURN(auto filter, optional_vector_filter(command.filter));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto answer, from_engine(service.queries().query_with_selector_and_policy(
                                           name, embedding, command.k, filter, as_of, kVectorSearchPolicy)));
  return Output(output::VectorMatches{vector_matches(answer.first)});
}

ExecutorResult<Output> VectorHandler::execute_vector_index_query(types::vector_commands::VectorIndexQuery command) {
  MORVEX_ASSIGN_OR_RETURN(auto name, vector_collection_name(std::move(command.collection)));
  MORVEX_ASSIGN_OR_RETURN(auto embedding, vector_embedding(command.query));
  MORVEX_ASSIGN_OR_RETURN(auto filter, optional_vector_filter(command.filter));
  MORVEX_ASSIGN_OR_RETURN(auto as_of, vector_read_selector(*this, command.branch, command.as_of, command.as_of_time));
  MORVEX_ASSIGN_OR_RETURN(auto service, vector_service(command.branch, command.space));
  MORVEX_ASSIGN_OR_RETURN(auto answer, from_engine(service.queries().query_with_selector_and_policy(
                                           name, embedding, command.k, filter, as_of, kVectorSearchPolicy)));
  return Output(output::VectorIndexQuery{
      types::vector::VectorIndexQueryResult{vector_matches(answer.first), vector_index_diagnostics(answer.second)}});
}

}  // namespace morvex::executor::executor
