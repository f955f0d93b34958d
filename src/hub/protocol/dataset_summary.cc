/*
 * Reads and writes a dataset's summary, either as an object of its own or mixed into a larger one.
 * One record description drives both forms: read_flattened uses its key names to pick the
 * summary's pairs out of a shared list and then hands them to the ordinary reader. Writing goes
 * through a date check first, since building the tree cannot report a failure.
 */
#include "hub/protocol/dataset_summary.h"

#include "core/json/record_codec.h"
#include "hub/protocol/hub_value_kinds.h"

namespace morvex::hub::protocol {

namespace json = core::json;

namespace {

using PrimitiveTypeKind = json::UnitVariantKind<PrimitiveType, kPrimitiveTypeNames>;
using BadgeKind = json::UnitVariantKind<Badge, kBadgeNames>;

// `primitives` and `badge` name their kinds because enums travel as text. The name arrays follow
// the enumerators' order, so `graph`, the value 5, has its name at index 5.
constexpr auto kDatasetSummaryRecord = catalogue_record(json::describe<DatasetSummary>(
    "DatasetSummary", json::field("name", &DatasetSummary::name),
    json::field("description", &DatasetSummary::description),
    json::field("size_bytes", &DatasetSummary::size_bytes), json::field("downloads", &DatasetSummary::downloads),
    json::field<json::ListKind<PrimitiveTypeKind>>("primitives", &DatasetSummary::primitives),
    json::field("tasks", &DatasetSummary::tasks), json::field("tags", &DatasetSummary::tags),
    json::field("license", &DatasetSummary::license),
    json::field("default_branch", &DatasetSummary::default_branch),
    json::field("last_updated", &DatasetSummary::last_updated),
    json::field<json::OptionalKind<BadgeKind>>("badge", &DatasetSummary::badge,
                                               json::left_out | json::may_end_array)));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(DatasetSummary, kDatasetSummaryRecord)

Result<DatasetSummary, json::JsonReadError> DatasetSummary::read_flattened(std::vector<json::JsonEntry>& pairs) {
  static constexpr auto kSpecs = json::object_specs(kDatasetSummaryRecord);
  std::vector<json::JsonEntry> taken;
  std::vector<json::JsonEntry> left;
  // The key is compared before the pair is moved, and the moved-from list is replaced right after
  // the loop. From `name`, `stars` and `license`, `taken` gets the first and last while `left`
  // keeps `stars`. A repeated `name` lands in `taken` twice, so the reader can still refuse it.
  for (json::JsonEntry& pair : pairs) {
    bool ours = false;
    for (const json::FieldSpec& spec : kSpecs) ours = ours || spec.name == pair.key;
    (ours ? taken : left).push_back(std::move(pair));
  }
  // The caller's list is cut down before the summary is read, so it has lost these pairs even when
  // reading fails.
  pairs = std::move(left);
  return deserialize(json::JsonContent::map(std::move(taken)), json::ContentSource::buffered);
}

Result<void, core::DateTimeError> DatasetSummary::check_writable() const { return writable_date_time(last_updated); }

Result<nlohmann::json, core::DateTimeError> DatasetSummary::to_json_value() const {
  // This must come before to_value_tree, which returns no error of its own.
  MORVEX_TRY(check_writable());
  return to_value_tree();
}

}  // namespace morvex::hub::protocol
