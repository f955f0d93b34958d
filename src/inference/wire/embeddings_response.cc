/*
 * Reads and writes the embeddings answer and its items. The response writer lets each item and the
 * usage write themselves to the same writer, and reading nests the same way: the response's
 * callback hands data to the item list reader, which calls EmbeddingItem::deserialize for each
 * element. Both records take their field numbers from a table, and both reach a value tree through
 * one shared helper.
 */
#include "inference/wire/embeddings_response.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"
#include "inference/wire/wire_record_reader.h"

namespace morvex::inference::wire {

namespace cj = core::json;

namespace {

// Both tables list positions that the callbacks below test by number, so table and callback have
// to change together. Every entry is marked required, which is why the callbacks dereference the
// member without a null check.
constexpr std::array<cj::FieldSpec, 2> kEmbeddingItemFields{{{"index", true}, {"embedding", true}}};
constexpr std::array<cj::FieldSpec, 4> kEmbeddingsResponseFields{
    {{"model", true}, {"data", true}, {"dimension", true}, {"usage", true}}};

// Keys are written in table order, which keeps the object form in step with the array form.
template <WireWriter W>
void write_embedding_item(W& writer, const EmbeddingItem& item) {
  writer.begin_object();
  writer.key("index");
  writer.unsigned_integer(item.index);
  writer.key("embedding");
  write_wire_f32_list(writer, item.embedding);
  writer.end_object();
}

template <WireWriter W>
void write_embeddings_response(W& writer, const EmbeddingsResponse& response) {
  writer.begin_object();
  writer.key("model");
  writer.string(response.model);
  writer.key("data");
  writer.begin_array();
  // The writer's type selects the matching write_json overload, so this one loop serves text and
  // tree. With no items the array is still written, as [], since data is required on reading.
  for (const auto& item : response.data) item.write_json(writer);
  writer.end_array();
  writer.key("dimension");
  writer.unsigned_integer(response.dimension);
  writer.key("usage");
  response.usage.write_json(writer);
  writer.end_object();
}

// Works for any record with a write_json overload for the tree writer. The tree is taken only
// after the record has closed its object.
template <class Record>
nlohmann::json embeddings_tree_of(const Record& record) {
  cj::JsonTreeWriter writer;
  record.write_json(writer);
  return writer.take();
}

// Items stay in the order they arrive; index is stored but not used to sort or place them. The
// first element that fails ends the read with its error, and the items gathered so far are
// dropped.
Result<std::vector<EmbeddingItem>, cj::JsonReadError> read_embedding_items(const cj::JsonContent& value,
                                                                           cj::ContentSource source) {
  // Checked before the elements are counted or walked, so an object or a string gives a type error
  // that names what was found.
  if (value.kind != cj::JsonContent::Kind::sequence)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(value), "a sequence")));
  std::vector<EmbeddingItem> items;
  items.reserve(cj::item_count(value));
  for (const auto& element : cj::items_of(value)) {
    // The outer source is passed down, so items are read under the same source as the record that
    // holds them.
    MORVEX_ASSIGN_OR_RETURN(EmbeddingItem item, EmbeddingItem::deserialize(element, source));
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

void EmbeddingItem::write_json(cj::JsonWriter& writer) const { write_embedding_item(writer, *this); }
void EmbeddingItem::write_json(cj::JsonTreeWriter& writer) const { write_embedding_item(writer, *this); }
nlohmann::json EmbeddingItem::to_value_tree() const { return embeddings_tree_of(*this); }

// For the array [0, [0.5, 1]], field 0 stores index 0 and field 1 stores the two floats.
Result<EmbeddingItem, cj::JsonReadError> EmbeddingItem::deserialize(const cj::JsonContent& value,
                                                                    cj::ContentSource source) {
  EmbeddingItem item;
  MORVEX_TRY(read_wire_record(value, kEmbeddingItemFields, "EmbeddingItem", source,
                              [&](size_t field, const cj::JsonContent* member) -> WireReadStatus {
                                // The table has two entries, so the else branch can only be
                                // embedding. A third field would need a branch of its own.
                                if (field == 0) {
                                  MORVEX_ASSIGN_OR_RETURN(item.index, cj::read_u32(*member));
                                } else {
                                  MORVEX_ASSIGN_OR_RETURN(item.embedding, read_wire_f32_list(*member));
                                }
                                return {};
                              }));
  return item;
}

Result<EmbeddingItem, cj::JsonReadError> EmbeddingItem::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

void EmbeddingsResponse::write_json(cj::JsonWriter& writer) const { write_embeddings_response(writer, *this); }
void EmbeddingsResponse::write_json(cj::JsonTreeWriter& writer) const { write_embeddings_response(writer, *this); }
nlohmann::json EmbeddingsResponse::to_value_tree() const { return embeddings_tree_of(*this); }

Result<EmbeddingsResponse, cj::JsonReadError> EmbeddingsResponse::deserialize(const cj::JsonContent& value,
                                                                              cj::ContentSource source) {
  // Filled by the callback and returned only when every field has been read without error.
  EmbeddingsResponse response;
  MORVEX_TRY(read_wire_record(value, kEmbeddingsResponseFields, "EmbeddingsResponse", source,
                              [&](size_t field, const cj::JsonContent* member) -> WireReadStatus {
                                switch (field) {
                                  case 0: {
                                    MORVEX_ASSIGN_OR_RETURN(response.model, cj::read_string(*member));
                                    return {};
                                  }
                                  case 1: {
                                    // Needs the source as well as the member, because the items
                                    // are records themselves; the plain string and number readers
                                    // here take only the member.
                                    MORVEX_ASSIGN_OR_RETURN(response.data, read_embedding_items(*member, source));
                                    return {};
                                  }
                                  case 2: {
                                    // Kept as sent: it is not derived from the embeddings or
                                    // compared with their lengths here.
                                    MORVEX_ASSIGN_OR_RETURN(response.dimension, read_wire_usize(*member));
                                    return {};
                                  }
                                  // Position 3, usage, which has its own record reader and so also
                                  // gets the source.
                                  default: {
                                    MORVEX_ASSIGN_OR_RETURN(response.usage, Usage::deserialize(*member, source));
                                    return {};
                                  }
                                }
                              }));
  return response;
}

// Converts the tree once at the top; the nested items and usage are then read from that converted
// content.
Result<EmbeddingsResponse, cj::JsonReadError> EmbeddingsResponse::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::inference::wire
