/*
 * Describes the dataset summary and the page that lists summaries, and reads the sort order of a
 * listing. The summary's description serves twice: for the record's own codecs and for
 * write_members, which lends its fields to an enclosing card. Sort names and enumerators are
 * matched by position in one table, for reading as well as for name().
 */
#include "executor/types/hub/hub_dataset_page.h"

#include "executor/types/common/described_record_members.h"

namespace morvex::executor::types::hub {

namespace cj = core::json;

// Badge must stay last: it is the one member an array may leave off.
MORVEX_DESCRIBED_RESULT_IN(hub_dataset_page_records, HubDatasetSummary, MORVEX_FIELD(name), MORVEX_FIELD(description),
                           MORVEX_FIELD(size_bytes), MORVEX_FIELD(downloads), MORVEX_FIELD(primitives),
                           MORVEX_FIELD(tasks), MORVEX_FIELD(tags), MORVEX_FIELD(license), MORVEX_FIELD(default_branch),
                           MORVEX_FIELD(last_updated), MORVEX_FIELD(badge, cj::left_out | cj::may_end_array))

void HubDatasetSummary::write_members(cj::JsonWriter& writer) const {
  // Writes the keys and values without opening or closing an object, so the caller must already be
  // inside one. The description comes from the macro above, which has to precede this definition.
  cj::write_fields<hub_dataset_page_records::HubDatasetSummaryDescription::kValue>(writer, *this);
}
// The value-tree twin uses the same description, so the inline keys cannot differ between the two
// outputs.
void HubDatasetSummary::write_members(cj::JsonTreeWriter& writer) const {
  cj::write_fields<hub_dataset_page_records::HubDatasetSummaryDescription::kValue>(writer, *this);
}

// No member has an optional rule here, so an empty page still needs its items array.
MORVEX_DESCRIBED_RESULT_IN(hub_dataset_page_records, HubDatasetPage, MORVEX_FIELD(total), MORVEX_FIELD(offset),
                           MORVEX_FIELD(limit), MORVEX_FIELD(items))
std::string_view name(HubDatasetSort sort) { return kHubDatasetSortNames[static_cast<size_t>(sort)]; }

Result<HubDatasetSort, cj::JsonReadError> read_hub_dataset_sort(const cj::JsonContent& value,
                                                                cj::ContentSource source) {
  // The reader gives the position of the matched name, which is cast straight to the enumerator:
  // "size" is at position 3 and becomes HubDatasetSort::size. Reordering only the enum or only the
  // table would silently change the meaning.
  MORVEX_ASSIGN_OR_RETURN(size_t index, cj::read_unit_variant(value, kHubDatasetSortNames, source));
  return static_cast<HubDatasetSort>(index);
}

Result<HubDatasetSort, cj::JsonReadError> read_hub_dataset_sort(const nlohmann::json& tree) {
  // The source is passed on because the rules differ: in the one-member object form, a value tree
  // must hold null, while buffered content may also hold an empty object.
  return read_hub_dataset_sort(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::hub
