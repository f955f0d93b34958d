#include "executor/types/hub/hub_dataset_card.h"

#include "executor/types/common/described_record_members.h"
#include "hub/protocol/hub_value_kinds.h"

namespace morvex::executor::types::hub {

namespace cj = core::json;

namespace hub_dataset_card_records {

using FreeValue = ::morvex::hub::protocol::FreeValueKind;
template <class Inner>
using KeyedMap = ::morvex::hub::protocol::KeyedMapKind<Inner>;

// A map left out of the written card when empty; read empty when absent,
// refused when null.
template <class Inner>
struct MapLeftOutWhenEmpty : KeyedMap<Inner> {
  static bool absent(const typename KeyedMap<Inner>::Map& map) { return map.empty(); }
};
constexpr cj::FieldRule kEmptyMapLeftOut = cj::defaulted | cj::null_is_value | cj::left_out;

constexpr auto kHubBranchHighlight = common::result_record(cj::describe<HubBranchHighlight>(
    "HubBranchHighlight", cj::field("name", &HubBranchHighlight::name),
    cj::field("is_default", &HubBranchHighlight::is_default)));

constexpr auto kHubMorvexFeatures = common::result_record(cj::describe<HubMorvexFeatures>(
    "HubMorvexFeatures", cj::field("branches", &HubMorvexFeatures::branches),
    cj::field("time_travel_highlights", &HubMorvexFeatures::time_travel_highlights),
    cj::field("multi_primitive_demos", &HubMorvexFeatures::multi_primitive_demos),
    cj::field("example_notebook", &HubMorvexFeatures::example_notebook, cj::left_out | cj::may_end_array)));

constexpr auto kHubProvenance = common::result_record(cj::describe<HubProvenance>(
    "HubProvenance", cj::field("source", &HubProvenance::source), cj::field("curator", &HubProvenance::curator),
    cj::field("license_text_url", &HubProvenance::license_text_url, cj::left_out | cj::may_end_array)));

constexpr auto kHubDatasetCard = common::result_record(cj::describe<HubDatasetCard>(
    "HubDatasetCard", cj::field<cj::FlattenedKind<HubDatasetSummary>>("summary", &HubDatasetCard::summary),
    cj::field("owner", &HubDatasetCard::owner), cj::field("summary_excerpt", &HubDatasetCard::summary_excerpt),
    cj::field("created", &HubDatasetCard::created), cj::field("manifest_hash", &HubDatasetCard::manifest_hash),
    cj::field("engine_version_required", &HubDatasetCard::engine_version_required),
    cj::field("format_version", &HubDatasetCard::format_version),
    cj::field("capability_registry_version", &HubDatasetCard::capability_registry_version),
    cj::field("clone_command", &HubDatasetCard::clone_command), cj::field("readme", &HubDatasetCard::readme),
    cj::field<MapLeftOutWhenEmpty<cj::ScalarKind<std::string>>>(
        "quick_start_snippets", &HubDatasetCard::quick_start_snippets, kEmptyMapLeftOut),
    cj::field<MapLeftOutWhenEmpty<FreeValue>>("frontmatter_extras",
                                                              &HubDatasetCard::frontmatter_extras, kEmptyMapLeftOut),
    cj::field<cj::OptionalKind<FreeValue>>("sample_preview", &HubDatasetCard::sample_preview,
                                                           cj::left_out),
    cj::field<cj::OptionalKind<FreeValue>>("schema", &HubDatasetCard::schema, cj::left_out),
    cj::field("morvex_features", &HubDatasetCard::morvex_features, cj::left_out),
    cj::field("citation", &HubDatasetCard::citation, cj::left_out),
    cj::field("provenance", &HubDatasetCard::provenance, cj::left_out)));

}  // namespace hub_dataset_card_records

MORVEX_RECORD_CODECS_WITH_TREE(HubBranchHighlight, hub_dataset_card_records::kHubBranchHighlight)
MORVEX_RECORD_CODECS_WITH_TREE(HubMorvexFeatures, hub_dataset_card_records::kHubMorvexFeatures)
MORVEX_RECORD_CODECS_WITH_TREE(HubProvenance, hub_dataset_card_records::kHubProvenance)
MORVEX_RECORD_CODECS_WITH_TREE(HubDatasetCard, hub_dataset_card_records::kHubDatasetCard)

}  // namespace morvex::executor::types::hub
