/*
 * Ties one page of the dataset listing to its JSON keys through a single record description.
 * Reading hands the whole body to `read_answer`, while writing first checks the summaries and then
 * builds the value tree.
 */
#include "hub/protocol/pagination_envelope.h"

#include "core/json/record_codec.h"
#include "hub/protocol/hub_value_kinds.h"

namespace morvex::hub::protocol {

namespace json = core::json;

namespace {

constexpr auto kPaginationEnvelopeRecord = catalogue_record(json::describe<PaginationEnvelope>(
    "PaginationEnvelope", json::field("total", &PaginationEnvelope::total),
    json::field("offset", &PaginationEnvelope::offset), json::field("limit", &PaginationEnvelope::limit),
    json::field("items", &PaginationEnvelope::items)));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(PaginationEnvelope, kPaginationEnvelopeRecord)

Result<PaginationEnvelope, json::JsonReadError> PaginationEnvelope::read(std::string_view body) {
  return read_answer<PaginationEnvelope>(body);
}

Result<nlohmann::json, core::DateTimeError> PaginationEnvelope::to_json_value() const {
  // The first summary that cannot be written ends the call with its error, before a tree is built;
  // an empty page passes straight through.
  for (const DatasetSummary& item : items) MORVEX_TRY(item.check_writable());
  return to_value_tree();
}

}  // namespace morvex::hub::protocol
