/*
 * Checks, writes and reads back the list of table identities each branch has released, as one
 * checksummed little record. Both value types are built through create functions that run the
 * validators first, so a constructed manifest already keeps the count, identity and order rules.
 * The encoder runs those rules again before it writes a byte; the decoder applies limits as it
 * reads, then hands each entry and finally the whole manifest to the same create functions.
 * Failures come back as FormatError values naming the field, and no partial manifest is returned.
 */
#include "storage/format/pending_releases_manifest.h"

#include <algorithm>

#include "storage/format/crc32.h"

namespace morvex::storage::format::pending_releases_manifest {
namespace {

constexpr std::string_view kFormat = "pending_releases_manifest";
constexpr std::string_view kMagic = "MVPR";
constexpr uint32_t kVersion = 1;

// The manifest-wide rules shared by the constructor and the encoder.
Result<void, FormatError> validate_manifest(uint64_t sequence, const std::vector<PendingReleasesEntry>& entries) {
  if (sequence == 0) return std::unexpected(FormatError::invalid_value("pending_releases_manifest_sequence"));
  if (entries.size() > kMaxPendingReleasesEntries)
    return std::unexpected(FormatError::invalid_length("pending_releases_entry_count"));
  // An entry's tables are checked before its place in the order, so an entry wrong in both ways
  // reports the table error. Strict ascent also refuses a branch listed twice. No entries at all
  // is valid.
  for (size_t i = 0; i < entries.size(); ++i) {
    MORVEX_TRY(validate_released_tables(entries[i].released_tables()));
    if (i > 0 && !(entries[i - 1].branch_id() < entries[i].branch_id()))
      return std::unexpected(FormatError::invalid_value("pending_releases_entries_order"));
  }
  return {};
}

}  // namespace

Result<void, FormatError> validate_released_tables(const std::vector<std::string>& tables) {
  if (tables.size() > kMaxReleasedTables)
    return std::unexpected(FormatError::invalid_length("pending_releases_entry.released_tables_count"));
  for (size_t i = 0; i < tables.size(); ++i) {
    const std::string& id = tables[i];
    if (id.empty() || id.size() > kMaxReleasedTableIdentityBytes)
      return std::unexpected(FormatError::invalid_length("pending_releases_entry.released_table_identity_len"));
    // The explicit length 2 keeps the 0x00 in the search set; built from the literal alone, the
    // view would end before it and only '/' would be found.
    if (id.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      return std::unexpected(FormatError::invalid_value("pending_releases_entry.released_table_identity"));
    // std::string orders by unsigned bytes, a proper prefix first.
    if (i > 0 && !(tables[i - 1] < id))
      return std::unexpected(FormatError::invalid_value("pending_releases_entry.released_tables_order"));
  }
  return {};
}

Result<PendingReleasesEntry, FormatError> PendingReleasesEntry::create(core::BranchId branch_id,
                                                                       std::vector<std::string> released_tables) {
  MORVEX_TRY(validate_released_tables(released_tables));
  return PendingReleasesEntry(branch_id, std::move(released_tables));
}

Result<PendingReleasesManifest, FormatError> PendingReleasesManifest::create(
    std::array<uint8_t, 16> owner_id, uint64_t sequence, std::vector<PendingReleasesEntry> entries) {
  MORVEX_TRY(validate_manifest(sequence, entries));
  return PendingReleasesManifest(owner_id, sequence, std::move(entries));
}

Result<Bytes, FormatError> encode_pending_releases_manifest(const PendingReleasesManifest& manifest) {
  MORVEX_TRY(validate_manifest(manifest.sequence(), manifest.entries()));
  Bytes out;
  ByteWriter w(out);
  w.bytes(kMagic);
  w.u32(kVersion);
  w.bytes(manifest.owner_id());
  w.u64(manifest.sequence());
  // The validation above caps this count and the table counts below at 4096, so the narrowing
  // casts lose nothing.
  w.u32(static_cast<uint32_t>(manifest.entries().size()));
  for (const PendingReleasesEntry& e : manifest.entries()) {
    w.bytes(e.branch_id().bytes());
    w.u32(static_cast<uint32_t>(e.released_tables().size()));
    for (const std::string& id : e.released_tables())
      MORVEX_TRY(w.bounded_string("pending_releases_entry.released_table_identity_len", id,
                                  kMaxReleasedTableIdentityBytes));
  }
  // The checksum is computed before its own four bytes are appended, so it covers everything
  // written so far. Any new field must be written above this line.
  w.u32(crc32(out));
  return out;
}

Result<PendingReleasesManifest, FormatError> decode_pending_releases_manifest(ByteSpan bytes) {
  MORVEX_ASSIGN_OR_RETURN(ByteReader r, open_checksummed_object(bytes, kFormat, kPendingReleasesMinBytes, kMagic));

  MORVEX_ASSIGN_OR_RETURN(ByteSpan owner_raw, r.bytes(16));
  std::array<uint8_t, 16> owner_id;
  std::copy(owner_raw.begin(), owner_raw.end(), owner_id.begin());
  MORVEX_ASSIGN_OR_RETURN(uint64_t sequence, r.u64());
  if (sequence == 0) return std::unexpected(FormatError::invalid_value("pending_releases_manifest_sequence"));
  MORVEX_ASSIGN_OR_RETURN(uint32_t count, r.u32());
  // Checked before the reserve below, so a corrupt count such as 4294967295 is refused instead of
  // driving a huge allocation. The table count is treated the same way.
  if (count > kMaxPendingReleasesEntries)
    return std::unexpected(FormatError::invalid_length("pending_releases_entry_count"));

  std::vector<PendingReleasesEntry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(ByteSpan branch_raw, r.bytes(16));
    core::BranchId::Bytes branch_bytes;
    std::copy(branch_raw.begin(), branch_raw.end(), branch_bytes.begin());
    core::BranchId branch_id(branch_bytes);
    // The i > 0 test also keeps back() off an empty vector. Here order is tested before the
    // entry's tables are read, the reverse of validate_manifest.
    if (i > 0 && !(entries.back().branch_id() < branch_id))
      return std::unexpected(FormatError::invalid_value("pending_releases_entries_order"));
    MORVEX_ASSIGN_OR_RETURN(uint32_t table_count, r.u32());
    if (table_count > kMaxReleasedTables)
      return std::unexpected(FormatError::invalid_length("pending_releases_entry.released_tables_count"));
    std::vector<std::string> tables;
    tables.reserve(table_count);
    for (uint32_t t = 0; t < table_count; ++t) {
      MORVEX_ASSIGN_OR_RETURN(uint32_t len, r.u32());
      if (len == 0 || len > kMaxReleasedTableIdentityBytes)
        return std::unexpected(FormatError::invalid_length("pending_releases_entry.released_table_identity_len"));
      MORVEX_ASSIGN_OR_RETURN(ByteSpan raw, r.bytes(len));
      // UTF-8 has to be tested here, because PendingReleasesEntry::create looks at length, '/',
      // 0x00 and order but not at encoding.
      if (!is_valid_utf8(raw))
        return std::unexpected(FormatError::invalid_value("pending_releases_entry.released_table_identity"));
      tables.emplace_back(as_text(raw));
    }
    // Separators, zero bytes and the order of identities have not been tested up to here; create
    // does that and returns the error.
    MORVEX_ASSIGN_OR_RETURN(PendingReleasesEntry entry, PendingReleasesEntry::create(branch_id, std::move(tables)));
    entries.push_back(std::move(entry));
  }
  MORVEX_TRY(r.finish());
  return PendingReleasesManifest::create(owner_id, sequence, std::move(entries));
}

// Leaves out the owner id. Identities are quoted but not escaped, so tables a and b print as ["a",
// "b"].
std::string debug_string(const PendingReleasesManifest& m) {
  std::string out = "PendingReleasesManifest { sequence: " + std::to_string(m.sequence()) + ", entries: [";
  for (size_t i = 0; i < m.entries().size(); ++i) {
    const PendingReleasesEntry& e = m.entries()[i];
    out += (i ? ", " : "") + std::string("PendingReleasesEntry { branch_id: ") + core::to_string(e.branch_id()) +
           ", released_tables: [";
    for (size_t t = 0; t < e.released_tables().size(); ++t)
      out += (t ? ", \"" : "\"") + e.released_tables()[t] + "\"";
    out += "] }";
  }
  return out + "] }";
}

}  // namespace morvex::storage::format::pending_releases_manifest
