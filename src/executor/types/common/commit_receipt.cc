/*
 * Reads and writes commit receipts as JSON from one field description, which serves both the
 * compact text and the value tree. The durability name table is shared by the standalone reader
 * and the described field, so both take the same spellings. The optional helpers go through the
 * same nested codec, so a receipt embedded in a write result follows the record's own rules.
 */
#include "executor/types/common/commit_receipt.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::common {

namespace json = core::json;

namespace {

// Each name sits at its enumerator's numeric value, so index 2 is "always" for
// CommitDurability::always. Keep the order in step with the enum, as names and values are
// converted by position alone.
constexpr std::array<std::string_view, 4> kDurabilityNames = {"not_durable", "standard", "always", "uncertain"};

}  // namespace

std::string_view name(CommitDurability durability) { return kDurabilityNames[static_cast<size_t>(durability)]; }

Result<CommitDurability, json::JsonReadError> read_commit_durability(const json::JsonContent& value,
                                                                     json::ContentSource source) {
  // A failed read returns here, so the cast below sees only an index that the reader matched in
  // the name table.
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, kDurabilityNames, source));
  return static_cast<CommitDurability>(index);
}

// committed_at may be left off an array's end, but durability follows it,
// so a short array still fails at durability's place.
MORVEX_DESCRIBED_RECORD_AS(CommitReceipt,
                           json::describe<R>(kName, MORVEX_FIELD(version), MORVEX_FIELD(timestamp),
                                             MORVEX_FIELD(committed_at, json::may_end_array),
                                             json::field<json::UnitVariantKind<CommitDurability, kDurabilityNames>>(
                                                 "durability", &R::durability),
                                             MORVEX_FIELD(put_count), MORVEX_FIELD(delete_count))
                               .read(json::ReadOrder::as_met))
// A receipt written null when absent, read as none from null or a left-out key.
using OptionalReceiptKind = json::OptionalKind<json::NestedKind<CommitReceipt>>;

void write_optional_receipt(json::JsonWriter& writer, const std::optional<CommitReceipt>& value) {
  OptionalReceiptKind::write(writer, value);
}

nlohmann::json optional_receipt_to_value_tree(const std::optional<CommitReceipt>& value) {
  return OptionalReceiptKind::tree(value);
}

Result<std::optional<CommitReceipt>, json::JsonReadError> read_optional_receipt(const json::JsonContent* value,
                                                                                json::ContentSource source) {
  // Test the pointer before the dereference below; a JSON null is a real value and is left to the
  // optional kind.
  if (value == nullptr) return std::optional<CommitReceipt>();
  return OptionalReceiptKind::read(*value, source);
}

}  // namespace morvex::executor::types::common
