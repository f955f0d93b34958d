// The distance metric of a vector collection: a unit enumeration written as
// its name ("cosine", "euclidean", "dot_product") and read from a string or a
// single-key object whose value is null (from buffered content an empty
// object too). Read inside "vector_create_collection" and inside the
// collection summaries, from buffered content or from a value tree.
//
// API:
//   name(metric)                                  "cosine" ...
//   read_vector_distance_metric(content, source)  the metric or the reader's message
//   write_vector_distance_metric(writer, metric)  the name as a JSON string (text or value tree)
#pragma once

#include "core/json/json_tree_writer.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"

namespace morvex::executor::types::vector_input {

enum class VectorDistanceMetric : uint8_t { cosine, euclidean, dot_product };

std::string_view name(VectorDistanceMetric metric);

Result<VectorDistanceMetric, core::json::JsonReadError> read_vector_distance_metric(
    const core::json::JsonContent& content, core::json::ContentSource source = core::json::ContentSource::buffered);

template <class W>
  requires std::same_as<W, core::json::JsonWriter> || std::same_as<W, core::json::JsonTreeWriter>
void write_vector_distance_metric(W& writer, VectorDistanceMetric metric) {
  writer.string(name(metric));
}

}  // namespace morvex::executor::types::vector_input
