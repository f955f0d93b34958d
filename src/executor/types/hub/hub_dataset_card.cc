/*
 * Describes the dataset card and its nested records to the shared JSON codecs. The card splices
 * the summary's keys into its own object and adds its own fields, two maps and two free JSON
 * values. Small kinds defined here settle when a map is left out, and the field rules beside each
 * member settle the same for the optional ones.
 */
#include "executor/types/hub/hub_dataset_card.h"

#include "executor/types/common/described_record_members.h"
#include "hub/protocol/hub_value_kinds.h"

namespace morvex::executor::types::hub {

namespace cj = core::json;

namespace hub_dataset_card_records {

using FreeValue = ::morvex::hub::protocol::FreeValueKind;
// Short name for the shared map kind, used below both as a base and to name its Map type.
template <class Inner>
using KeyedMap = cj::KeyedMapKind<Inner>;

// A map left out of the written card when empty; read empty when absent,
// refused when null.
template <class Inner>
struct MapLeftOutWhenEmpty : KeyedMap<Inner> {
  // Tells the left_out rule when to drop the key: an empty map counts as absent. Reading and
  // writing of entries are inherited from the keyed map kind.
  static bool absent(const typename KeyedMap<Inner>::Map& map) { return map.empty(); }
};
// The three flags work together: a missing key gives an empty map, null goes to the map reader as
// a value and is refused there, and an absent map is not written. Both a missing key and {}
// therefore read as an empty map, and both are written back as no key.
constexpr cj::FieldRule kEmptyMapLeftOut = cj::defaulted | cj::null_is_value | cj::left_out;

}  // namespace hub_dataset_card_records

// The nested records let their last optional member end the array form. The card's optional
// members carry left_out alone, because a card with an inline summary is read only from an object.
MORVEX_DESCRIBED_RESULT_IN(hub_dataset_card_records, HubBranchHighlight, MORVEX_FIELD(name), MORVEX_FIELD(is_default))
MORVEX_DESCRIBED_RESULT_IN(hub_dataset_card_records, HubMorvexFeatures, MORVEX_FIELD(branches),
                           MORVEX_FIELD(time_travel_highlights), MORVEX_FIELD(multi_primitive_demos),
                           MORVEX_FIELD(example_notebook, cj::left_out | cj::may_end_array))
MORVEX_DESCRIBED_RESULT_IN(hub_dataset_card_records, HubProvenance, MORVEX_FIELD(source), MORVEX_FIELD(curator),
                           MORVEX_FIELD(license_text_url, cj::left_out | cj::may_end_array))
MORVEX_DESCRIBED_RESULT_IN(
    hub_dataset_card_records, HubDatasetCard, cj::field<cj::FlattenedKind<HubDatasetSummary>>("summary", &R::summary),
    MORVEX_FIELD(owner), MORVEX_FIELD(summary_excerpt), MORVEX_FIELD(created), MORVEX_FIELD(manifest_hash),
    MORVEX_FIELD(engine_version_required), MORVEX_FIELD(format_version), MORVEX_FIELD(capability_registry_version),
    MORVEX_FIELD(clone_command), MORVEX_FIELD(readme),
    cj::field<MapLeftOutWhenEmpty<cj::ScalarKind<std::string>>>("quick_start_snippets", &R::quick_start_snippets,
                                                                kEmptyMapLeftOut),
    cj::field<MapLeftOutWhenEmpty<FreeValue>>("frontmatter_extras", &R::frontmatter_extras, kEmptyMapLeftOut),
    cj::field<cj::OptionalKind<FreeValue>>("sample_preview", &R::sample_preview, cj::left_out),
    cj::field<cj::OptionalKind<FreeValue>>("schema", &R::schema, cj::left_out),
    MORVEX_FIELD(morvex_features, cj::left_out), MORVEX_FIELD(citation, cj::left_out),
    MORVEX_FIELD(provenance, cj::left_out))

}  // namespace morvex::executor::types::hub
