// What every vector handler shares beyond the converters: the read point of
// a reading command, and the rule by which a write or a search takes either
// a vector or a text to embed (a non-empty vector and a text present are
// refused together, neither is refused; the empty text is a text). A text is
// embedded by Executor::embed_with_collection_model: as a query for searches
// (with the command's read point), as a document for writes (at the latest
// state).
//
// API:
//   vector_read_selector(executor, branch, as_of, as_of_time)
//   resolve_vector_or_text(vector, text, embed)          embed(text) -> ExecutorResult<wire vector>
//   resolve_query_vector(executor, command fields, collection, as_of)
//   resolve_document_vector(executor, command fields, collection)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/data/read_selector.h"
#include "engine/data/vector/vector_names.h"
#include "executor/executor/executor.h"

namespace morvex::executor::executor {

// `as_of` is a commit timestamp; `as_of_time` resolves to the commit version
// visible at that instant on the branch; neither reads the latest state.
ExecutorResult<engine::data::ReadSelector> vector_read_selector(Executor& executor,
                                                                const std::optional<std::string>& branch,
                                                                std::optional<uint64_t> as_of,
                                                                std::optional<uint64_t> as_of_time);

template <class Embed>
ExecutorResult<std::vector<double>> resolve_vector_or_text(std::vector<double> vector,
                                                           const std::optional<std::string>& text, Embed&& embed) {
  if (!vector.empty()) {
    if (text) {
      return std::unexpected(error::render_status("invalid_argument.executor.vector_input",
                                                  "pass either a vector or a text to embed, not both"));
    }
    return vector;
  }
  if (!text) {
    return std::unexpected(
        error::render_status("invalid_argument.executor.vector_input", "pass a vector, or a text to embed"));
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
ExecutorResult<std::vector<double>> resolve_query_vector(Executor& executor, VectorOrText input,
                                                         const engine::data::vector::VectorCollectionName& collection,
                                                         const engine::data::ReadSelector& as_of);
// A written vector: a text is embedded as a document with the latest recorded model.
ExecutorResult<std::vector<double>> resolve_document_vector(
    Executor& executor, VectorOrText input, const engine::data::vector::VectorCollectionName& collection);

}  // namespace morvex::executor::executor
