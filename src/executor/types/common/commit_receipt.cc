#include "executor/types/common/commit_receipt.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::common {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 4> kDurabilityNames = {"not_durable", "standard", "always", "uncertain"};

constexpr json::FieldSpec kCommitReceiptFields[] = {
    {"version", true},   {"timestamp", true}, {"committed_at", false},
    {"durability", true}, {"put_count", true}, {"delete_count", true},
};

}  // namespace

std::string_view name(CommitDurability durability) { return kDurabilityNames[static_cast<size_t>(durability)]; }

Result<CommitDurability, json::JsonReadError> read_commit_durability(const json::JsonContent& value,
                                                                     json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, kDurabilityNames, source));
  return static_cast<CommitDurability>(index);
}

void CommitReceipt::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("version");
  writer.unsigned_integer(version);
  writer.key("timestamp");
  writer.unsigned_integer(timestamp);
  writer.key("committed_at");
  if (committed_at.has_value()) {
    writer.unsigned_integer(*committed_at);
  } else {
    writer.null();
  }
  writer.key("durability");
  writer.string(name(durability));
  writer.key("put_count");
  writer.unsigned_integer(put_count);
  writer.key("delete_count");
  writer.unsigned_integer(delete_count);
  writer.end_object();
}

nlohmann::json CommitReceipt::to_value_tree() const {
  nlohmann::json tree = nlohmann::json::object();
  tree["version"] = version;
  tree["timestamp"] = timestamp;
  tree["committed_at"] = committed_at.has_value() ? nlohmann::json(*committed_at) : nlohmann::json(nullptr);
  tree["durability"] = std::string(name(durability));
  tree["put_count"] = put_count;
  tree["delete_count"] = delete_count;
  return tree;
}

Result<CommitReceipt, json::JsonReadError> CommitReceipt::deserialize(const json::JsonContent& value,
                                                                      json::ContentSource source) {
  CommitReceipt receipt;
  // committed_at may be left off an array's end, but durability follows it,
  // so a short array still fails at durability's place.
  constexpr uint32_t kCommittedAtMayBeMissing = 1u << 2;
  MORVEX_TRY(read_result_values(
      value, kCommitReceiptFields, "CommitReceipt", source,
      [&](size_t field, const json::JsonContent* member) -> Result<void, json::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(receipt.version, json::read_u64(*member));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(receipt.timestamp, json::read_u64(*member));
            return {};
          }
          case 2: {
            receipt.committed_at.reset();
            if (member == nullptr) return {};
            MORVEX_ASSIGN_OR_RETURN(receipt.committed_at, json::read_u64(*member));
            return {};
          }
          case 3: {
            MORVEX_ASSIGN_OR_RETURN(receipt.durability, read_commit_durability(*member, source));
            return {};
          }
          case 4: {
            MORVEX_ASSIGN_OR_RETURN(receipt.put_count, json::read_u64(*member));
            return {};
          }
          default: {
            MORVEX_ASSIGN_OR_RETURN(receipt.delete_count, json::read_u64(*member));
            return {};
          }
        }
      },
      kCommittedAtMayBeMissing));
  return receipt;
}

Result<CommitReceipt, json::JsonReadError> CommitReceipt::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), json::ContentSource::value_tree);
}

void write_optional_receipt(json::JsonWriter& writer, const std::optional<CommitReceipt>& value) {
  if (value.has_value()) {
    value->serialize(writer);
  } else {
    writer.null();
  }
}

nlohmann::json optional_receipt_to_value_tree(const std::optional<CommitReceipt>& value) {
  return value.has_value() ? value->to_value_tree() : nlohmann::json(nullptr);
}

Result<std::optional<CommitReceipt>, json::JsonReadError> read_optional_receipt(const json::JsonContent* value,
                                                                                json::ContentSource source) {
  if (value == nullptr || value->is_null()) return std::optional<CommitReceipt>();
  MORVEX_ASSIGN_OR_RETURN(CommitReceipt receipt, CommitReceipt::deserialize(*value, source));
  return std::optional<CommitReceipt>(receipt);
}

}  // namespace morvex::executor::types::common
