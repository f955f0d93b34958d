/*
 * Turns a branch's quarantine inventory into stored bytes and back, and computes the token for
 * those bytes. Inventories are built through create, which sorts first, or from_parts, which
 * demands entries already in order; decoding ends in from_parts, so stored entries meet the same
 * list checks as entries built in memory. Encoding runs those checks again before it writes, then
 * appends a checksum over what it wrote.
 */
#include "storage/format/quarantine_inventory.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/sha256.h"
#include "storage/format/crc32.h"
#include "storage/format/manifest_codec_id.h"

namespace morvex::storage::format::quarantine {
namespace {

constexpr std::string_view kFormat = "quarantine_inventory";
constexpr std::string_view kMagic = "MVQI";
constexpr uint32_t kVersion = 1;
constexpr size_t kMaxStoredNameBytes = 1024;

bool is_valid_object_id(std::string_view object_id) {
  return object_id.find('/') == std::string_view::npos && validate_object_text(object_id, true, true).has_value();
}

}  // namespace

std::strong_ordering compare_entries(const QuarantineEntry& a, const QuarantineEntry& b) {
  // std::string compares as unsigned bytes, a proper prefix first.
  if (auto c = a.object_id().compare(b.object_id()) <=> 0; c != 0) return c;
  return a.source_object().text().compare(b.source_object().text()) <=> 0;
}

Result<QuarantineEntry, FormatError> QuarantineEntry::create(std::string object_id, ObjectName source_object,
                                                             uint64_t byte_count, uint64_t quarantine_timestamp) {
  if (!is_valid_object_id(object_id)) return std::unexpected(FormatError::invalid_value("object_id"));
  return QuarantineEntry(std::move(object_id), std::move(source_object), byte_count, quarantine_timestamp);
}

Result<void, FormatError> validate_entries(const std::vector<QuarantineEntry>& entries) {
  // The sets hold views into the entries' own strings rather than copies, so the entries must stay
  // unchanged until the function returns.
  std::unordered_set<std::string_view> object_ids, sources;
  object_ids.reserve(entries.size());
  sources.reserve(entries.size());
  for (const QuarantineEntry& e : entries) {
    if (!is_valid_object_id(e.object_id())) return std::unexpected(FormatError::invalid_value("object_id"));
    // insert reports false in second for a value already present, so a repeated id gives the same
    // error as a malformed one. Ids "b", "a", "b" fail here as object_id, not below as
    // entry_order.
    if (!object_ids.insert(e.object_id()).second) return std::unexpected(FormatError::invalid_value("object_id"));
    if (!sources.insert(e.source_object().view()).second)
      return std::unexpected(FormatError::invalid_value("source_object"));
  }
  // Starting at 1 lets empty and single-entry lists pass. The ids are already known to be
  // distinct, so no pair can compare equal here and the test amounts to strictly ascending order.
  for (size_t i = 1; i < entries.size(); ++i)
    if (compare_entries(entries[i - 1], entries[i]) > 0)
      return std::unexpected(FormatError::invalid_value("entry_order"));
  return {};
}

Result<void, FormatError> validate_codec_id(std::string_view codec_id) {
  return manifest::validate_codec_id(codec_id);
}

Result<QuarantineInventory, FormatError> QuarantineInventory::create(std::array<uint8_t, 16> database_id,
                                                                     core::BranchId branch_id,
                                                                     std::string_view codec_id,
                                                                     std::vector<QuarantineEntry> entries) {
  // Entries equal in both names end up side by side but are not merged; from_parts then refuses
  // them as duplicates.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const QuarantineEntry& a, const QuarantineEntry& b) { return compare_entries(a, b) < 0; });
  return from_parts(database_id, branch_id, std::string(codec_id), std::move(entries));
}

Result<QuarantineInventory, FormatError> QuarantineInventory::from_parts(std::array<uint8_t, 16> database_id,
                                                                         core::BranchId branch_id,
                                                                         std::string codec_id,
                                                                         std::vector<QuarantineEntry> entries) {
  MORVEX_TRY(validate_codec_id(codec_id));
  MORVEX_TRY(validate_entries(entries));
  return QuarantineInventory(database_id, branch_id, std::move(codec_id), std::move(entries));
}

Result<Bytes, FormatError> encode_quarantine_inventory(const QuarantineInventory& inv) {
  MORVEX_TRY(validate_codec_id(inv.codec_id()));
  // A codec id the decoder would refuse must not be written.
  if (!is_valid_utf8(as_bytes(inv.codec_id()))) return std::unexpected(FormatError::invalid_utf8("codec_id"));
  MORVEX_TRY(validate_entries(inv.entries()));
  // The count goes into a u32 field, and without this test the cast below would silently keep just
  // the low 32 bits: 4294967297 entries would be written as 1.
  if (inv.entries().size() > std::numeric_limits<uint32_t>::max())
    return std::unexpected(FormatError::invalid_length("entry_count"));

  Bytes out;
  ByteWriter w(out);
  w.bytes(kMagic);
  w.u32(kVersion);
  w.bytes(inv.database_id());
  w.bytes(inv.branch_id().bytes());
  w.u32(static_cast<uint32_t>(inv.codec_id().size()));
  w.bytes(inv.codec_id());
  w.u32(static_cast<uint32_t>(inv.entries().size()));
  for (const QuarantineEntry& e : inv.entries()) {
    MORVEX_TRY(w.bounded_string("object_id", e.object_id(), std::numeric_limits<uint32_t>::max()));
    MORVEX_TRY(w.bounded_string("source_object", e.source_object().view(), std::numeric_limits<uint32_t>::max()));
    w.u64(e.byte_count());
    w.u64(e.quarantine_timestamp());
  }
  // crc32 runs before w.u32 appends its result, so the sum covers everything written so far and
  // not itself. A field written after this line would lie outside the checksum.
  w.u32(crc32(out));
  return out;
}

Result<QuarantineInventory, FormatError> decode_quarantine_inventory(ByteSpan bytes) {
  // The 52-byte minimum is the sum of the fixed parts: 44 up to the codec id, 4 for the entry
  // count and 4 for the checksum.
  MORVEX_ASSIGN_OR_RETURN(ByteReader r, open_checksummed_object(bytes, kFormat, kQuarantineInventoryMinBytes, kMagic));

  std::array<uint8_t, 16> database_id;
  MORVEX_ASSIGN_OR_RETURN(ByteSpan db_raw, r.bytes(16));
  std::copy(db_raw.begin(), db_raw.end(), database_id.begin());
  core::BranchId::Bytes branch_bytes;
  MORVEX_ASSIGN_OR_RETURN(ByteSpan branch_raw, r.bytes(16));
  std::copy(branch_raw.begin(), branch_raw.end(), branch_bytes.begin());

  MORVEX_ASSIGN_OR_RETURN(std::string codec_id, r.bounded_string("codec_id", manifest::kMaxCodecIdBytes));
  MORVEX_TRY(validate_codec_id(codec_id));
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, r.u32());
  // 26 is the smallest entry: two 4-byte lengths, two names of one byte and two u64 fields. With
  // 100 bytes left, 100 / 26 allows 3 entries, so a count of 4 is refused before reserve can ask
  // for memory the input could not fill.
  if (count > r.remaining() / kQuarantineEntryMinBytes) return std::unexpected(FormatError::invalid_length("entry_count"));

  std::vector<QuarantineEntry> entries;
  entries.reserve(count);
  // A bad source_object stops the loop at once, whereas object_id waits for from_parts; a bad id
  // in entry 0 is thus masked by a bad source in entry 1. Entries are built with the private
  // constructor, open to this function as a friend; emplace_back could not reach it.
  for (uint32_t i = 0; i < count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(std::string object_id, r.bounded_string("object_id", kMaxStoredNameBytes));
    MORVEX_ASSIGN_OR_RETURN(std::string source_text, r.bounded_string("source_object", kMaxStoredNameBytes));
    auto source = ObjectName::create(std::move(source_text));
    if (!source) return std::unexpected(FormatError::invalid_value("source_object"));
    MORVEX_ASSIGN_OR_RETURN(uint64_t byte_count, r.u64());
    MORVEX_ASSIGN_OR_RETURN(uint64_t timestamp, r.u64());
    // The object id is judged with the whole list below, as for any other inventory.
    entries.push_back(QuarantineEntry(std::move(object_id), std::move(*source), byte_count, timestamp));
  }
  MORVEX_TRY(r.finish());
  // from_parts rather than create: sorting here would accept a list stored out of order and hide
  // the fact.
  return QuarantineInventory::from_parts(database_id, core::BranchId(branch_bytes), std::move(codec_id),
                                         std::move(entries));
}

// Pass the bytes exactly as stored, checksum included, since a token over other bytes would not
// match.
Result<QuarantineInventoryToken, core::Sha256Error> quarantine_inventory_token(ByteSpan stored_bytes) {
  return core::sha256(stored_bytes);
}

std::string debug_string(const QuarantineEntry& e) {
  return "QuarantineEntry { object_id: \"" + e.object_id() + "\", source_object: \"" + e.source_object().text() +
         "\", byte_count: " + std::to_string(e.byte_count()) +
         ", quarantine_timestamp: " + std::to_string(e.quarantine_timestamp()) + " }";
}

std::string debug_string(const QuarantineInventory& inv) {
  std::string out = "QuarantineInventory { branch_id: " + core::to_string(inv.branch_id()) + ", codec_id: \"" +
                    inv.codec_id() + "\", entries: [";
  for (size_t i = 0; i < inv.entries().size(); ++i) out += (i ? ", " : "") + debug_string(inv.entries()[i]);
  return out + "] }";
}

}  // namespace morvex::storage::format::quarantine
