#include "executor/types/kv_branch/branch_preview_item.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/kv_branch/branch_record_reader.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr std::array<json::FieldSpec, 9> kPreviewFields{{{"source", true},
                                                         {"target", true},
                                                         {"branch_point", true},
                                                         {"strategy", true},
                                                         {"conflicts", true},
                                                         {"spaces_covered", false},
                                                         {"capabilities_covered", false},
                                                         {"capabilities_unsupported", false},
                                                         {"derived_state", false}}};

constexpr std::array<json::FieldSpec, 13> kOutcomeFields{{{"source", true},
                                                          {"target", true},
                                                          {"branch_point", true},
                                                          {"strategy", true},
                                                          {"target_version", false},
                                                          {"target_timestamp", false},
                                                          {"applied", true},
                                                          {"deleted", true},
                                                          {"conflicts", true},
                                                          {"spaces_covered", false},
                                                          {"capabilities_covered", false},
                                                          {"capabilities_unsupported", false},
                                                          {"derived_state", false}}};

void write_texts(json::JsonWriter& writer, const std::vector<std::string>& texts) {
  writer.begin_array();
  for (const auto& text : texts) writer.string(text);
  writer.end_array();
}

Result<std::vector<std::string>, json::JsonReadError> read_texts(const json::JsonContent& value) {
  return read_record_list<std::string>(value, [](const json::JsonContent& item) { return json::read_string(item); });
}

Result<std::optional<uint64_t>, json::JsonReadError> read_optional_u64(const json::JsonContent& value) {
  if (value.is_null()) return std::optional<uint64_t>();
  MORVEX_ASSIGN_OR_RETURN(uint64_t number, json::read_u64(value));
  return std::optional<uint64_t>(number);
}

// The four coverage members both records end with.
struct Coverage {
  const std::vector<std::string>& spaces;
  const std::vector<ComparedCapability>& covered;
  const std::vector<ComparedCapability>& unsupported;
  const std::vector<DerivedStateReportItem>& derived;

  void write(json::JsonWriter& writer) const {
    writer.key("spaces_covered");
    write_texts(writer, spaces);
    writer.key("capabilities_covered");
    write_capability_list(writer, covered);
    writer.key("capabilities_unsupported");
    write_capability_list(writer, unsupported);
    writer.key("derived_state");
    write_derived_state(writer, derived);
  }

  void put(nlohmann::json& object) const {
    object["spaces_covered"] = spaces;
    object["capabilities_covered"] = capability_list_to_value_tree(covered);
    object["capabilities_unsupported"] = capability_list_to_value_tree(unsupported);
    object["derived_state"] = derived_state_to_value_tree(derived);
  }
};

// Reads coverage member `index` (0 to 3) into the record's lists.
template <class Record>
ReadResult read_coverage(Record& item, size_t index, const json::JsonContent& member, json::ContentSource source) {
  switch (index) {
    case 0: {
      MORVEX_ASSIGN_OR_RETURN(item.spaces_covered, read_texts(member));
      break;
    }
    case 1: {
      MORVEX_ASSIGN_OR_RETURN(item.capabilities_covered, read_capability_list(member, source));
      break;
    }
    case 2: {
      MORVEX_ASSIGN_OR_RETURN(item.capabilities_unsupported, read_capability_list(member, source));
      break;
    }
    default: {
      MORVEX_ASSIGN_OR_RETURN(item.derived_state, read_derived_state(member, source));
      break;
    }
  }
  return {};
}

// Reads one of the four leading members shared by both records.
template <class Record>
ReadResult read_heading(Record& item, size_t index, const json::JsonContent& member, json::ContentSource source) {
  switch (index) {
    case 0: {
      MORVEX_ASSIGN_OR_RETURN(item.source, json::read_string(member));
      break;
    }
    case 1: {
      MORVEX_ASSIGN_OR_RETURN(item.target, json::read_string(member));
      break;
    }
    case 2: {
      MORVEX_ASSIGN_OR_RETURN(item.branch_point, json::read_u64(member));
      break;
    }
    default: {
      MORVEX_ASSIGN_OR_RETURN(item.strategy, read_promotion_strategy(member, source));
      break;
    }
  }
  return {};
}

template <class Record>
void write_heading(json::JsonWriter& writer, const Record& item) {
  writer.key("source");
  writer.string(item.source);
  writer.key("target");
  writer.string(item.target);
  writer.key("branch_point");
  writer.unsigned_integer(item.branch_point);
  writer.key("strategy");
  write_promotion_strategy(writer, item.strategy);
}

template <class Record>
void put_heading(nlohmann::json& object, const Record& item) {
  object["source"] = item.source;
  object["target"] = item.target;
  object["branch_point"] = item.branch_point;
  object["strategy"] = std::string(promotion_strategy_name(item.strategy));
}

}  // namespace

// --- BranchPreviewItem ---

void BranchPreviewItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  write_heading(writer, *this);
  writer.key("conflicts");
  write_conflicts(writer, conflicts);
  Coverage{spaces_covered, capabilities_covered, capabilities_unsupported, derived_state}.write(writer);
  writer.end_object();
}

nlohmann::json BranchPreviewItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  put_heading(object, *this);
  object["conflicts"] = conflicts_to_value_tree(conflicts);
  Coverage{spaces_covered, capabilities_covered, capabilities_unsupported, derived_state}.put(object);
  return object;
}

Result<BranchPreviewItem, json::JsonReadError> BranchPreviewItem::deserialize(const json::JsonContent& value,
                                                                              json::ContentSource source) {
  BranchPreviewItem item;
  MORVEX_TRY(read_branch_record(value, kPreviewFields, "BranchPreviewItem", source,
                                [&](size_t field, const json::JsonContent& member) -> ReadResult {
                                  if (field < 4) return read_heading(item, field, member, source);
                                  if (field == 4) {
                                    MORVEX_ASSIGN_OR_RETURN(item.conflicts, read_conflicts(member, source));
                                    return {};
                                  }
                                  return read_coverage(item, field - 5, member, source);
                                }));
  return item;
}

Result<BranchPreviewItem, json::JsonReadError> BranchPreviewItem::deserialize(const nlohmann::json& tree) {
  return deserialize(json::from_value_tree(tree), json::ContentSource::value_tree);
}

// --- PromotionOutcomeItem ---

void PromotionOutcomeItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  write_heading(writer, *this);
  if (target_version) {
    writer.key("target_version");
    writer.unsigned_integer(*target_version);
  }
  if (target_timestamp) {
    writer.key("target_timestamp");
    writer.unsigned_integer(*target_timestamp);
  }
  writer.key("applied");
  write_promoted_entities(writer, applied);
  writer.key("deleted");
  write_promoted_entities(writer, deleted);
  writer.key("conflicts");
  write_conflicts(writer, conflicts);
  Coverage{spaces_covered, capabilities_covered, capabilities_unsupported, derived_state}.write(writer);
  writer.end_object();
}

nlohmann::json PromotionOutcomeItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  put_heading(object, *this);
  if (target_version) object["target_version"] = *target_version;
  if (target_timestamp) object["target_timestamp"] = *target_timestamp;
  object["applied"] = promoted_entities_to_value_tree(applied);
  object["deleted"] = promoted_entities_to_value_tree(deleted);
  object["conflicts"] = conflicts_to_value_tree(conflicts);
  Coverage{spaces_covered, capabilities_covered, capabilities_unsupported, derived_state}.put(object);
  return object;
}

Result<PromotionOutcomeItem, json::JsonReadError> PromotionOutcomeItem::deserialize(const json::JsonContent& value,
                                                                                    json::ContentSource source) {
  PromotionOutcomeItem item;
  MORVEX_TRY(read_branch_record(value, kOutcomeFields, "PromotionOutcomeItem", source,
                                [&](size_t field, const json::JsonContent& member) -> ReadResult {
                                  switch (field) {
                                    case 0:
                                    case 1:
                                    case 2:
                                    case 3: return read_heading(item, field, member, source);
                                    case 4: {
                                      MORVEX_ASSIGN_OR_RETURN(item.target_version, read_optional_u64(member));
                                      return {};
                                    }
                                    case 5: {
                                      MORVEX_ASSIGN_OR_RETURN(item.target_timestamp, read_optional_u64(member));
                                      return {};
                                    }
                                    case 6: {
                                      MORVEX_ASSIGN_OR_RETURN(item.applied, read_promoted_entities(member, source));
                                      return {};
                                    }
                                    case 7: {
                                      MORVEX_ASSIGN_OR_RETURN(item.deleted, read_promoted_entities(member, source));
                                      return {};
                                    }
                                    case 8: {
                                      MORVEX_ASSIGN_OR_RETURN(item.conflicts, read_conflicts(member, source));
                                      return {};
                                    }
                                    default: return read_coverage(item, field - 9, member, source);
                                  }
                                }));
  return item;
}

Result<PromotionOutcomeItem, json::JsonReadError> PromotionOutcomeItem::deserialize(const nlohmann::json& tree) {
  return deserialize(json::from_value_tree(tree), json::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::kv_branch
