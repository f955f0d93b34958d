// The card's own keys are described as a record of their own (the card
// without its summary), read first from the pairs they name; the summary is
// then read from the pairs left over.
#include "hub/protocol/dataset_card.h"

#include "core/json/record_codec.h"
#include "hub/protocol/hub_value_kinds.h"

namespace morvex::hub::protocol {

namespace json = core::json;

namespace {

// The quoted text is the key on the wire and the member pointer is where its value goes, so
// renaming a member leaves the JSON unchanged, while editing the text changes what is read and
// written.
constexpr auto kBranchHighlightRecord = catalogue_record(json::describe<BranchHighlight>(
    "BranchHighlight", json::field("name", &BranchHighlight::name),
    json::field("is_default", &BranchHighlight::is_default)));

constexpr auto kMorvexFeaturesRecord = catalogue_record(json::describe<MorvexFeatures>(
    "MorvexFeatures", json::field("branches", &MorvexFeatures::branches),
    json::field("time_travel_highlights", &MorvexFeatures::time_travel_highlights),
    json::field("multi_primitive_demos", &MorvexFeatures::multi_primitive_demos),
    json::field("example_notebook", &MorvexFeatures::example_notebook, json::left_out | json::may_end_array)));

constexpr auto kProvenanceRecord = catalogue_record(json::describe<Provenance>(
    "Provenance", json::field("source", &Provenance::source), json::field("curator", &Provenance::curator),
    json::field("license_text_url", &Provenance::license_text_url, json::left_out | json::may_end_array)));

// A map that may be left out (then empty) but is never null.
constexpr json::FieldRule kDefaultedMap = json::defaulted | json::null_is_value;

// One description serves three uses below: it sorts the incoming pairs, reads the card's share of
// them and writes it back. A key added here is withheld from the summary, so it must not match one
// of the summary's keys; a second `license`, for example, would leave the summary without its own.
constexpr auto kDatasetCardRecord = catalogue_record(json::describe<DatasetCard>(
    "DatasetCard", json::field("owner", &DatasetCard::owner),
    json::field("summary_excerpt", &DatasetCard::summary_excerpt), json::field("created", &DatasetCard::created),
    json::field("manifest_hash", &DatasetCard::manifest_hash),
    json::field("engine_version_required", &DatasetCard::engine_version_required),
    json::field("format_version", &DatasetCard::format_version),
    json::field("capability_registry_version", &DatasetCard::capability_registry_version),
    json::field("clone_command", &DatasetCard::clone_command), json::field("readme", &DatasetCard::readme),
    json::field<json::KeyedMapKind<json::ScalarKind<std::string>>>("quick_start_snippets",
                                                              &DatasetCard::quick_start_snippets, kDefaultedMap),
    json::field<json::KeyedMapKind<FreeValueKind>>("frontmatter_extras", &DatasetCard::frontmatter_extras, kDefaultedMap),
    json::field("sample_preview", &DatasetCard::sample_preview, json::left_out),
    json::field("schema", &DatasetCard::schema, json::left_out),
    json::field("morvex_features", &DatasetCard::morvex_features, json::left_out),
    json::field("citation", &DatasetCard::citation, json::left_out),
    json::field("provenance", &DatasetCard::provenance, json::left_out)));

}  // namespace

// DatasetCard has no line here because its deserialize is written by hand below: its pairs must be
// split between two records before either can be read.
MORVEX_RECORD_CODECS_WITH_TREE(BranchHighlight, kBranchHighlightRecord)
MORVEX_RECORD_CODECS_WITH_TREE(MorvexFeatures, kMorvexFeaturesRecord)
MORVEX_RECORD_CODECS_WITH_TREE(Provenance, kProvenanceRecord)

Result<DatasetCard, json::JsonReadError> DatasetCard::deserialize(const json::JsonContent& value,
                                                                  json::ContentSource source) {
  // The summary's keys are found by name among the card's, so a value without named entries cannot
  // be split and is refused before any field is read.
  if (value.kind != json::JsonContent::Kind::map)
    return std::unexpected(json::JsonReadError(json::invalid_type_message(json::describe(value), "struct DatasetCard")));
  // Taking the names from the record itself keeps the split in step with the fields that are read.
  static constexpr auto kOwnKeys = json::object_specs(kDatasetCardRecord);
  std::vector<json::JsonEntry> own;
  std::vector<json::JsonEntry> aside;
  // Pairs keep their order, and both copies of a repeated key go to the same list, so the record
  // reader still sees the repeat. With `owner`, `name` and `stars`, `own` gets `owner` and `aside`
  // gets the other two. The pairs are copied because `value` is const.
  for (const json::JsonEntry& pair : value.entries) {
    bool is_own = false;
    for (const json::FieldSpec& spec : kOwnKeys) is_own = is_own || spec.name == pair.key;
    (is_own ? own : aside).push_back(pair);
  }
  // Reading the card's own keys first settles which error is reported: if both `owner` and `name`
  // hold bad values, the caller hears about `owner`.
  MORVEX_ASSIGN_OR_RETURN(DatasetCard card, json::read_record<kDatasetCardRecord>(json::JsonContent::map(std::move(own)),
                                                                                  source));
  // The call removes the summary's pairs from `aside`; what remains, such as `stars`, is dropped
  // when the function returns.
  MORVEX_ASSIGN_OR_RETURN(card.summary, DatasetSummary::read_flattened(aside));
  return card;
}

Result<DatasetCard, json::JsonReadError> DatasetCard::read(std::string_view body) {
  return read_answer<DatasetCard>(body);
}

Result<nlohmann::json, core::DateTimeError> DatasetCard::to_json_value() const {
  // The dates are checked before the card's own tree is built, because record_tree gives back a
  // plain value and has no way to report a failure. The summary checks its `last_updated` itself;
  // `created` and the preview follow.
  MORVEX_ASSIGN_OR_RETURN(nlohmann::json value, summary.to_json_value());
  MORVEX_TRY(writable_date_time(created));
  if (sample_preview) MORVEX_TRY(sample_preview->check_writable());
  nlohmann::json own = json::record_tree<kDatasetCardRecord>(*this);
  // The card's keys are laid over the summary's, so on a shared name the card's value would win.
  // The two records share none now.
  for (auto& [key, item] : own.items()) value[key] = std::move(item);
  return value;
}

}  // namespace morvex::hub::protocol
