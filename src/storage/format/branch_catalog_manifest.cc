/*
 * Encodes a branch catalog to bytes and decodes it back, refusing catalogs that break its rules in
 * both directions. The layout is a header with magic, version, owner id, sequence and entry count,
 * then the entries in strictly ascending branch id order, then a CRC32. Each entry has a fixed
 * part whose flags byte tells which optional fields follow it. The encoder checks the whole
 * manifest before writing a byte, while the decoder checks each field as it reads it, so a rule
 * changed on one side must be changed on the other.
 */
#include "storage/format/branch_catalog_manifest.h"

#include <algorithm>

#include "core/enum_names.h"
#include "storage/format/crc32.h"

namespace morvex::storage::format::branch_catalog_manifest {
namespace {

constexpr std::string_view kFormat = "branch_catalog_manifest";
constexpr std::string_view kMagic = "MVBC";
constexpr uint32_t kVersion = 1;
// Branch id 16, generation 8, status 1, flags 1 and content epoch 8 make 34 bytes; the optional
// fields come on top.
constexpr size_t kEntryFixedBytes = 34;

constexpr uint8_t kForkOriginBit = 1;
constexpr uint8_t kCreatedAtBit = 2;
constexpr uint8_t kDeletedAtBit = 4;
// The mask is 7; an entry with a fork origin and a creation time but no deletion time stores flags
// 3.
constexpr uint8_t kKnownFlags = kForkOriginBit | kCreatedAtBit | kDeletedAtBit;

Result<core::BranchId, FormatError> read_branch_id(ByteReader& r) {
  MORVEX_ASSIGN_OR_RETURN(ByteSpan raw, r.bytes(16));
  core::BranchId::Bytes bytes;
  std::copy(raw.begin(), raw.end(), bytes.begin());
  return core::BranchId(bytes);
}

// Used by the encoder only; the decoder makes the same checks inline. Zero is refused for a
// timestamp that is present, because absence is expressed by the empty optional. A deletion time
// requires the Deleted status, but a Deleted entry may lack a deletion time.
Result<void, FormatError> validate_entry(const BranchCatalogEntry& e) {
  if (e.generation == 0) return std::unexpected(FormatError::invalid_value("branch_catalog_entry.generation"));
  if (e.created_at && *e.created_at == 0)
    return std::unexpected(FormatError::invalid_value("branch_catalog_entry.created_at"));
  if (e.deleted_at && *e.deleted_at == 0)
    return std::unexpected(FormatError::invalid_value("branch_catalog_entry.deleted_at"));
  if (e.deleted_at && e.status != BranchCatalogEntryStatus::Deleted)
    return std::unexpected(FormatError::invalid_value("branch_catalog_entry.deleted_at_status"));
  return {};
}

}  // namespace

constexpr core::EnumName<BranchCatalogEntryStatus> kBranchCatalogEntryStatusNames[] = {
    {BranchCatalogEntryStatus::Active, "active"},
    {BranchCatalogEntryStatus::Deleted, "deleted"},
};
std::string_view name(BranchCatalogEntryStatus status) {
  return core::enum_name(kBranchCatalogEntryStatusNames, status, "unknown");
}

Result<Bytes, FormatError> encode_branch_catalog_manifest(const BranchCatalogManifest& manifest) {
  if (manifest.sequence == 0) return std::unexpected(FormatError::invalid_value("branch_catalog_manifest_sequence"));
  if (manifest.entries.size() > kMaxBranchCatalogEntries)
    return std::unexpected(FormatError::invalid_length("branch_catalog_entry_count"));
  for (size_t i = 0; i < manifest.entries.size(); ++i) {
    MORVEX_TRY(validate_entry(manifest.entries[i]));
    // Strictly less, so a repeated branch id is refused as well as a descending one.
    if (i > 0 && !(manifest.entries[i - 1].branch_id < manifest.entries[i].branch_id))
      return std::unexpected(FormatError::invalid_value("branch_catalog_entries_order"));
  }

  Bytes out;
  // A lower bound that ignores optional fields: a fork origin adds 24 bytes and each timestamp 8,
  // so a full entry takes 74 and the buffer may still grow.
  out.reserve(kBranchCatalogMinBytes + kEntryFixedBytes * manifest.entries.size());
  ByteWriter w(out);
  w.bytes(kMagic);
  w.u32(kVersion);
  w.bytes(manifest.owner_id);
  w.u64(manifest.sequence);
  w.u32(static_cast<uint32_t>(manifest.entries.size()));
  for (const BranchCatalogEntry& e : manifest.entries) {
    w.bytes(e.branch_id.bytes());
    w.u64(e.generation);
    w.u8(static_cast<uint8_t>(e.status));
    uint8_t flags = (e.fork_origin ? kForkOriginBit : 0) | (e.created_at ? kCreatedAtBit : 0) |
                    (e.deleted_at ? kDeletedAtBit : 0);
    w.u8(flags);
    w.u64(e.content_epoch);
    // The optional fields carry no tags of their own, so their order here must match the order in
    // which the decoder reads them.
    if (e.fork_origin) {
      w.bytes(e.fork_origin->source_branch_id.bytes());
      w.u64(e.fork_origin->fork_version);
    }
    if (e.created_at) w.u64(*e.created_at);
    if (e.deleted_at) w.u64(*e.deleted_at);
  }
  // The checksum is computed before its own four bytes are appended, so it covers everything from
  // the magic to the last entry.
  w.u32(crc32(out));
  return out;
}

Result<BranchCatalogManifest, FormatError> decode_branch_catalog_manifest(ByteSpan bytes) {
  // The returned reader continues at the owner id, the first field read here.
  MORVEX_ASSIGN_OR_RETURN(ByteReader r, open_checksummed_object(bytes, kFormat, kBranchCatalogMinBytes, kMagic));

  BranchCatalogManifest manifest;
  MORVEX_ASSIGN_OR_RETURN(ByteSpan owner, r.bytes(16));
  std::copy(owner.begin(), owner.end(), manifest.owner_id.begin());
  MORVEX_ASSIGN_OR_RETURN(manifest.sequence, r.u64());
  if (manifest.sequence == 0) return std::unexpected(FormatError::invalid_value("branch_catalog_manifest_sequence"));
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, r.u32());
  // Checked before the reserve below, so a damaged count cannot ask for memory beyond the entry
  // limit.
  if (count > kMaxBranchCatalogEntries)
    return std::unexpected(FormatError::invalid_length("branch_catalog_entry_count"));

  manifest.entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    BranchCatalogEntry e;
    MORVEX_ASSIGN_OR_RETURN(e.branch_id, read_branch_id(r));
    // From the second pass on, back() is the entry pushed by the previous pass, so the list is not
    // empty here.
    if (i > 0 && !(manifest.entries.back().branch_id < e.branch_id))
      return std::unexpected(FormatError::invalid_value("branch_catalog_entries_order"));
    MORVEX_ASSIGN_OR_RETURN(e.generation, r.u64());
    if (e.generation == 0) return std::unexpected(FormatError::invalid_value("branch_catalog_entry.generation"));
    MORVEX_ASSIGN_OR_RETURN(uint8_t status, r.u8());
    // The range is checked on the raw byte, before the cast can produce a status outside the
    // enum's named values.
    if (status > 1) return std::unexpected(FormatError::invalid_value("branch_catalog_entry.status"));
    e.status = static_cast<BranchCatalogEntryStatus>(status);
    MORVEX_ASSIGN_OR_RETURN(uint8_t flags, r.u8());
    // An unknown bit such as 8 is refused, since it could announce bytes this reader does not know
    // how to step over, and the entries after it would be misread.
    if ((flags & ~kKnownFlags) != 0) return std::unexpected(FormatError::unsupported_flags(kFormat, flags));
    MORVEX_ASSIGN_OR_RETURN(e.content_epoch, r.u64());
    if (flags & kForkOriginBit) {
      BranchCatalogForkOrigin origin;
      MORVEX_ASSIGN_OR_RETURN(origin.source_branch_id, read_branch_id(r));
      MORVEX_ASSIGN_OR_RETURN(origin.fork_version, r.u64());
      e.fork_origin = origin;
    }
    if (flags & kCreatedAtBit) {
      MORVEX_ASSIGN_OR_RETURN(uint64_t created_at, r.u64());
      if (created_at == 0) return std::unexpected(FormatError::invalid_value("branch_catalog_entry.created_at"));
      e.created_at = created_at;
    }
    if (flags & kDeletedAtBit) {
      MORVEX_ASSIGN_OR_RETURN(uint64_t deleted_at, r.u64());
      if (deleted_at == 0) return std::unexpected(FormatError::invalid_value("branch_catalog_entry.deleted_at"));
      // The status byte precedes the optional fields, so it is already decoded when the deletion
      // time is checked against it.
      if (e.status != BranchCatalogEntryStatus::Deleted)
        return std::unexpected(FormatError::invalid_value("branch_catalog_entry.deleted_at_status"));
      e.deleted_at = deleted_at;
    }
    manifest.entries.push_back(e);
  }
  MORVEX_TRY(r.finish());
  return manifest;
}

std::string debug_string(const BranchCatalogEntry& e) {
  auto opt = [](const std::optional<uint64_t>& v) { return v ? "Some(" + std::to_string(*v) + ")" : std::string("None"); };
  std::string origin = "None";
  if (e.fork_origin)
    origin = "Some(BranchCatalogForkOrigin { source_branch_id: " + core::to_string(e.fork_origin->source_branch_id) +
             ", fork_version: " + std::to_string(e.fork_origin->fork_version) + " })";
  return "BranchCatalogEntry { branch_id: " + core::to_string(e.branch_id) +
         ", generation: " + std::to_string(e.generation) + ", status: " + std::string(name(e.status)) +
         ", content_epoch: " + std::to_string(e.content_epoch) + ", fork_origin: " + origin +
         ", created_at: " + opt(e.created_at) + ", deleted_at: " + opt(e.deleted_at) + " }";
}

// The text shows the sequence and the entries but not the owner id, so manifests that differ only
// in owner print alike.
std::string debug_string(const BranchCatalogManifest& m) {
  std::string out = "BranchCatalogManifest { sequence: " + std::to_string(m.sequence) + ", entries: [";
  for (size_t i = 0; i < m.entries.size(); ++i) out += (i ? ", " : "") + debug_string(m.entries[i]);
  return out + "] }";
}

}  // namespace morvex::storage::format::branch_catalog_manifest
