/*
 * Describes the JSON form of a capability paired with the state of its derived data, and reads and
 * writes lists of such pairs. The record description is the only place where the fields are set
 * out; the list functions go through a list kind that nests it.
 */
#include "executor/types/kv_branch/derived_state_report_item.h"

#include "core/json/record_codec.h"
#include "executor/types/kv_branch/branch_field_kinds.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

// Shared by name() and the record's codec, in enum order: rebuild_required is 1 and takes the
// second text.
constexpr std::array<std::string_view, 2> kDispositions = {"current", "rebuild_required"};

using DerivedStateListKind = json::ListKind<json::NestedKind<DerivedStateReportItem>>;

}  // namespace

std::string_view name(DerivedStateDisposition disposition) { return kDispositions[static_cast<size_t>(disposition)]; }

// Neither field carries an option that lets it be left out, so both must be given. In array form
// the capability comes first.
MORVEX_DESCRIBED_RECORD_AS(DerivedStateReportItem,
                           json::describe<R>(kName, json::field<CapabilityKind>("capability", &R::capability),
                                             json::field<json::UnitVariantKind<DerivedStateDisposition, kDispositions>>(
                                                 "disposition", &R::disposition))
                               .read(json::ReadOrder::as_met)
                               .unknown(json::UnknownFields::refused))
void write_derived_state(json::JsonWriter& writer, const std::vector<DerivedStateReportItem>& list) {
  DerivedStateListKind::write(writer, list);
}

nlohmann::json derived_state_to_value_tree(const std::vector<DerivedStateReportItem>& list) {
  return json::kind_tree<DerivedStateListKind>(list);
}

Result<std::vector<DerivedStateReportItem>, json::JsonReadError> read_derived_state(const json::JsonContent& value,
                                                                                    json::ContentSource source) {
  return DerivedStateListKind::read(value, source);
}

}  // namespace morvex::executor::types::kv_branch
