/*
 * Turns control-plane rows into bytes and back. A row starts with its family string, a zero byte
 * and a payload version byte of 1; `envelope` writes that prefix, `expect_payload` checks and
 * strips it, and a `Cursor` then walks the body front to back. Integers are big-endian and names
 * carry a two-byte length. Fields are not tagged, so an encoder and its decoder must keep the same
 * field order. Decoders return bad rows as errors and accept a row only when its body is used up
 * exactly.
 */
#include "engine/control/control_records.h"

#include <string>

#include "engine/data/text_rules.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::control {

namespace {

using branch::BranchCatalogRecord;
using branch::BranchMergeParentRecord;
using branch::BranchName;
using branch::BranchParentRecord;
using data::kv::ProductSpace;
using diagnostics::EngineError;

// `kControlPlane` is for the shared reading code (`Cursor`, `expect_payload`). The other two are
// for decoders that read a field whole and then find that its value breaks a rule of a branch or
// space record.
constexpr std::string_view kControlPlane = engine_codes::kDataLossControlPlane;
constexpr std::string_view kBranchCatalog = engine_codes::kDataLossBranchCatalog;
constexpr std::string_view kSpaceCatalog = engine_codes::kDataLossSpaceCatalog;
// `registry_matches` compares this byte for byte. Changing it makes a database seeded with the
// present text fail to load with the storage registry error.
constexpr std::string_view kRegistryContent = "0124";
constexpr std::string_view kCapabilityContent = "kv";

std::unexpected<EngineError> fail(std::string_view code, std::string message) {
  return std::unexpected(EngineError::build(code, std::move(message)));
}

// --- writing ---

ControlBytes envelope(std::string_view family) {
  ControlBytes out(family.begin(), family.end());
  // The zero byte closes the family string, so a family that is the beginning of a longer one is
  // not mistaken for it.
  out.push_back(0x00);
  out.push_back(0x01);
  return out;
}

void put_u8(ControlBytes& out, uint8_t value) { out.push_back(value); }
// High byte first: 300 is stored as 01 2C.
void put_u16(ControlBytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
void put_u64(ControlBytes& out, uint64_t value) {
  // The first pass shifts by 56 and emits the top byte, the last shifts by 0. The counter must be
  // signed, because the loop ends when it reaches -8.
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
void put_name(ControlBytes& out, std::string_view name) {
  // The limit is checked before the narrowing cast. A name of 65536 bytes would be given length 0,
  // and a reader would take its text for the fields that follow.
  MORVEX_CHECK(name.size() <= 0xFFFF, "control-plane name exceeds 65535 bytes");
  put_u16(out, static_cast<uint16_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}
// Written without a length, since `Cursor::branch_id` reads a fixed 16 bytes.
void put_branch_id(ControlBytes& out, const core::BranchId& id) {
  out.insert(out.end(), id.bytes().begin(), id.bytes().end());
}
// An absent value takes one byte, a present one nine. The flag keeps a stored 0 distinct from no
// value at all.
void put_optional(ControlBytes& out, std::optional<uint64_t> value) {
  put_u8(out, value ? 1 : 0);
  if (value) put_u64(out, *value);
}
// Both overloads strip the strong type, so that `put_optional` can write timestamps and commit
// versions alike.
std::optional<uint64_t> raw(const std::optional<core::Timestamp>& value) {
  return value ? std::optional<uint64_t>(value->get()) : std::nullopt;
}
std::optional<uint64_t> raw(const std::optional<core::CommitVersion>& value) {
  return value ? std::optional<uint64_t>(value->get()) : std::nullopt;
}

// --- reading ---

// The decoding state over one body; each read names its field for the error.
class Cursor {
 public:
  // The cursor keeps a view of the body, not a copy, so the row's bytes must outlive it.
  explicit Cursor(ControlSpan body) : body_(body) {}

  EngineResult<uint8_t> u8(std::string_view label) {
    MORVEX_TRY(need(1, label));
    return body_[pos_++];
  }
  EngineResult<uint16_t> u16(std::string_view label) {
    MORVEX_TRY(need(2, label));
    // Each byte is promoted to `int` before the shift, so the high byte is not lost: 01 2C gives
    // 256 + 44 = 300.
    uint16_t value = static_cast<uint16_t>(body_[pos_] << 8 | body_[pos_ + 1]);
    pos_ += 2;
    return value;
  }
  EngineResult<uint64_t> u64(std::string_view label) {
    MORVEX_TRY(need(8, label));
    uint64_t value = 0;
    // Each step moves the bytes read so far up by eight bits and puts the next one below them, the
    // reverse of `put_u64`.
    for (size_t i = 0; i < 8; ++i) value = value << 8 | body_[pos_ + i];
    pos_ += 8;
    return value;
  }
  EngineResult<core::BranchId> branch_id(std::string_view label) {
    MORVEX_TRY(need(16, label));
    core::BranchId::Bytes bytes{};
    for (size_t i = 0; i < 16; ++i) bytes[i] = body_[pos_ + i];
    pos_ += 16;
    return core::BranchId(bytes);
  }
  EngineResult<std::string> name(std::string_view label) {
    // The length and the text are both checked against the body under the same label. Beyond that
    // only UTF-8 is tested here; the rules for branch and space names are applied by the decoders
    // through `create`.
    MORVEX_ASSIGN_OR_RETURN(uint16_t length, u16(label));
    MORVEX_TRY(need(length, label));
    std::string text(body_.begin() + pos_, body_.begin() + pos_ + length);
    pos_ += length;
    if (!data::is_valid_utf8(text)) return fail(engine_codes::kDataLossControlName, "control-plane name is not UTF-8");
    return text;
  }
  EngineResult<std::optional<uint64_t>> optional_u64(std::string_view label) {
    MORVEX_ASSIGN_OR_RETURN(uint8_t tag, u8(label));
    if (tag == 0) return std::optional<uint64_t>();
    // `put_optional` writes no tag but 0 and 1. Taking another value as "present" would read the
    // next eight bytes as a number that was never stored there.
    if (tag != 1) {
      return fail(kControlPlane, "control-plane row has an invalid optional " + std::string(label) + " flag");
    }
    MORVEX_ASSIGN_OR_RETURN(uint64_t value, u64(label));
    return std::optional<uint64_t>(value);
  }
  EngineResult<std::optional<core::Timestamp>> optional_timestamp(std::string_view label) {
    MORVEX_ASSIGN_OR_RETURN(auto value, optional_u64(label));
    return value ? std::optional<core::Timestamp>(core::Timestamp(*value)) : std::nullopt;
  }
  EngineResult<std::optional<core::CommitVersion>> optional_commit_version(std::string_view label) {
    MORVEX_ASSIGN_OR_RETURN(auto value, optional_u64(label));
    return value ? std::optional<core::CommitVersion>(core::CommitVersion(*value)) : std::nullopt;
  }
  EngineResult<void> finish(std::string_view record_label) const {
    // Finds rows that hold more than their fields account for, such as a name index whose count
    // says 2 while three names follow.
    if (pos_ != body_.size()) return fail(kControlPlane, std::string(record_label) + " row has trailing bytes");
    return {};
  }
  size_t remaining() const { return body_.size() - pos_; }
  ControlSpan rest() const { return body_.subspan(pos_); }

 private:
  EngineResult<void> need(size_t count, std::string_view label) const {
    // The count is compared with what is left instead of being added to the position, so the test
    // cannot overflow. A count of 0 passes even at the end of the body.
    if (remaining() < count) return fail(kControlPlane, "control-plane row is truncated at " + std::string(label));
    return {};
  }

  ControlSpan body_;
  // Never beyond the end of `body_`: a read calls `need` first and then advances by the amount it
  // checked. `remaining` relies on this, as its unsigned subtraction would wrap otherwise.
  size_t pos_ = 0;
};

EngineResult<ControlSpan> expect_payload(ControlSpan value, std::string_view family) {
  const size_t f = family.size();
  // The size test comes first because the comparison and the index after it depend on it. For a
  // family of 10 bytes a row needs at least 12, and the body starts at offset 12. A row of exactly
  // 12 passes with an empty body, which the first field read then reports as truncated.
  if (value.size() < f + 2 || !std::equal(family.begin(), family.end(), value.begin()) || value[f] != 0x00) {
    return fail(kControlPlane, "control-plane row has an unknown payload family");
  }
  // Looked at only once the family matches, so a known row in another payload version is a failed
  // precondition and not lost data.
  if (value[f + 1] != 0x01) {
    return fail(engine_codes::kFailedPreconditionControlPayloadVersion,
                "control-plane row payload version is not supported");
  }
  return value.subspan(f + 2);
}

EngineResult<BranchName> read_branch_name(Cursor& cursor, std::string_view label) {
  MORVEX_ASSIGN_OR_RETURN(std::string text, cursor.name(label));
  // An error from `create` is passed on as it is, whereas a rejected space name is replaced by a
  // space catalog error in the space decoders.
  return BranchName::create(std::move(text));
}

// Reads the flag and then the parent fields in the order `encode_branch_body` writes them. A flag
// of 0 ends the part after one byte, so the next field follows directly.
EngineResult<std::optional<BranchParentRecord>> decode_parent(Cursor& cursor, std::string_view label) {
  MORVEX_ASSIGN_OR_RETURN(uint8_t flag, cursor.u8("parent flag"));
  if (flag == 0) return std::optional<BranchParentRecord>();
  if (flag != 1) return fail(kBranchCatalog, "branch record has an invalid parent flag");
  MORVEX_ASSIGN_OR_RETURN(BranchName name, read_branch_name(cursor, label));
  MORVEX_ASSIGN_OR_RETURN(core::BranchId id, cursor.branch_id("parent branch id"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t generation, cursor.u64("parent generation"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t fork_version, cursor.u64("fork version"));
  MORVEX_ASSIGN_OR_RETURN(auto fork_timestamp, cursor.optional_timestamp("fork timestamp"));
  return std::optional<BranchParentRecord>(
      BranchParentRecord{std::move(name), id, generation, core::CommitVersion(fork_version), fork_timestamp});
}

EngineResult<std::optional<BranchMergeParentRecord>> decode_merge_parent(Cursor& cursor, std::string_view label) {
  MORVEX_ASSIGN_OR_RETURN(uint8_t flag, cursor.u8("merge parent flag"));
  if (flag == 0) return std::optional<BranchMergeParentRecord>();
  if (flag != 1) return fail(kBranchCatalog, "branch record has an invalid merge parent flag");
  MORVEX_ASSIGN_OR_RETURN(BranchName name, read_branch_name(cursor, label));
  MORVEX_ASSIGN_OR_RETURN(core::BranchId id, cursor.branch_id("merge source branch id"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t generation, cursor.u64("merge source generation"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t merged_version, cursor.u64("merged version"));
  MORVEX_ASSIGN_OR_RETURN(auto merged_timestamp, cursor.optional_timestamp("merged timestamp"));
  std::optional<core::CommitVersion> source_merged_version;
  // A body that ends after the merged timestamp is accepted and leaves this value absent, although
  // the encoder writes at least its flag. The test on remaining bytes works because this is the
  // last field of the body; a field placed behind it would be read in its place.
  if (cursor.remaining() > 0) {
    MORVEX_ASSIGN_OR_RETURN(source_merged_version, cursor.optional_commit_version("source merged version"));
  }
  return std::optional<BranchMergeParentRecord>(BranchMergeParentRecord{
      std::move(name), id, generation, core::CommitVersion(merged_version), merged_timestamp, source_merged_version});
}

EngineResult<BranchCatalogRecord> decode_branch_body(Cursor& cursor, std::string_view label) {
  MORVEX_ASSIGN_OR_RETURN(BranchName name, read_branch_name(cursor, label));
  MORVEX_ASSIGN_OR_RETURN(core::BranchId branch_id, cursor.branch_id("branch id"));
  MORVEX_ASSIGN_OR_RETURN(core::BranchId storage_branch_id, cursor.branch_id("storage branch id"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t generation, cursor.u64("branch generation"));
  MORVEX_ASSIGN_OR_RETURN(uint8_t status, cursor.u8("branch status"));
  // Restricts the cast to `BranchStatus` further down to the values 0 and 1.
  if (status > 1) return fail(kBranchCatalog, "branch record has an invalid status");
  MORVEX_ASSIGN_OR_RETURN(auto parent, decode_parent(cursor, label));
  MORVEX_ASSIGN_OR_RETURN(auto created_version, cursor.optional_commit_version("created version"));
  MORVEX_ASSIGN_OR_RETURN(auto deleted_version, cursor.optional_commit_version("deleted version"));
  MORVEX_ASSIGN_OR_RETURN(uint64_t state_revision, cursor.u64("state revision"));
  std::optional<BranchMergeParentRecord> merge_parent;
  // The merge parent is optional in two ways: the body may stop after the state revision, or carry
  // a flag of 0. Both give a record without a merge parent, and both the catalog row and the
  // pending row rely on it being the tail.
  if (cursor.remaining() > 0) {
    MORVEX_ASSIGN_OR_RETURN(merge_parent, decode_merge_parent(cursor, label));
  }
  return BranchCatalogRecord{.name = std::move(name),
                             .branch_id = branch_id,
                             .storage_branch_id = storage_branch_id,
                             .generation = generation,
                             .status = static_cast<branch::BranchStatus>(status),
                             .parent = std::move(parent),
                             .created_version = created_version,
                             .deleted_version = deleted_version,
                             .state_revision = state_revision,
                             .merge_parent = std::move(merge_parent)};
}

EngineResult<uint16_t> decode_identity(ControlSpan value, std::string_view family, std::string_view record) {
  MORVEX_ASSIGN_OR_RETURN(ControlSpan body, expect_payload(value, family));
  Cursor cursor(body);
  MORVEX_ASSIGN_OR_RETURN(uint16_t version, cursor.u16(std::string(record) + " layout version"));
  // Length is judged before version, so an identity row with extra bytes is reported as having
  // trailing bytes even when its version is unsupported too.
  MORVEX_TRY(cursor.finish(record));
  if (version != 1) {
    return fail(engine_codes::kFailedPreconditionLayoutVersion,
                std::string(record) + " layout version is not supported");
  }
  return version;
}

// Version 1 followed by exactly `content`.
EngineResult<bool> registry_matches(ControlSpan value, std::string_view family, std::string_view label,
                                    std::string_view content) {
  MORVEX_ASSIGN_OR_RETURN(ControlSpan body, expect_payload(value, family));
  Cursor cursor(body);
  MORVEX_ASSIGN_OR_RETURN(uint16_t version, cursor.u16(label));
  ControlSpan rest = cursor.rest();
  // The sizes are compared before `std::equal`, which walks as many bytes as `content` has and
  // would run past a shorter rest. A mismatch is returned as false so that the caller can pick its
  // own error; a bad envelope or a cut-off version is an error already.
  return version == 1 && rest.size() == content.size() && std::equal(content.begin(), content.end(), rest.begin());
}

// The content has no length of its own and runs to the end of the row. For the storage registry,
// the family is followed by 00 01 (envelope), 00 01 (registry version) and the four characters of
// `kRegistryContent`, eight bytes in all.
ControlBytes with_content(std::string_view family, std::string_view content) {
  ControlBytes out = envelope(family);
  put_u16(out, 1);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

}  // namespace

// --- encoders ---

ControlBytes encode_database_identity(uint16_t layout_version) {
  ControlBytes out = envelope(kIdentityFamily);
  // Any version is written as given, but `decode_identity` accepts 1 alone.
  put_u16(out, layout_version);
  return out;
}

ControlBytes encode_local_instance_identity(uint16_t layout_version) {
  ControlBytes out = envelope(kLocalInstanceFamily);
  put_u16(out, layout_version);
  return out;
}

ControlBytes encode_storage_registry() { return with_content(kStorageRegistryFamily, kRegistryContent); }
ControlBytes encode_migration_registry() { return with_content(kMigrationRegistryFamily, ""); }
ControlBytes encode_capability_registry() { return with_content(kCapabilityRegistryFamily, kCapabilityContent); }

ControlBytes encode_default_branch(const BranchName& name) {
  ControlBytes out = envelope(kDefaultBranchFamily);
  put_name(out, name.as_str());
  return out;
}

EngineResult<ControlBytes> encode_name_index(std::string_view family, std::span<const BranchName> names) {
  // The count has two bytes, so 65535 names still fit, while 65536 would be stored as 0. This is a
  // returned error, unlike the name length, which is a check inside `put_name`.
  if (names.size() > 0xFFFF) {
    return fail(engine_codes::kInvalidArgumentBranchCatalog, "branch catalog contains too many entries");
  }
  ControlBytes out = envelope(family);
  put_u16(out, static_cast<uint16_t>(names.size()));
  for (const auto& name : names) put_name(out, name.as_str());
  return out;
}

// Shared by the catalog row and the pending row. The order here is the format:
// `decode_branch_body` and its two parent decoders have to change together with it, and a field in
// the middle would shift those behind it.
void encode_branch_body(ControlBytes& out, const BranchCatalogRecord& record) {
  put_name(out, record.name.as_str());
  put_branch_id(out, record.branch_id);
  put_branch_id(out, record.storage_branch_id);
  put_u64(out, record.generation);
  put_u8(out, static_cast<uint8_t>(record.status));
  put_u8(out, record.parent ? 1 : 0);
  if (record.parent) {
    put_name(out, record.parent->name.as_str());
    put_branch_id(out, record.parent->branch_id);
    put_u64(out, record.parent->generation);
    put_u64(out, record.parent->fork_version.get());
    put_optional(out, raw(record.parent->fork_timestamp));
  }
  put_optional(out, raw(record.created_version));
  put_optional(out, raw(record.deleted_version));
  put_u64(out, record.state_revision);
  // The flag is written even when there is no merge parent, so a freshly encoded body does not
  // depend on the decoder's tolerance for a missing tail.
  put_u8(out, record.merge_parent ? 1 : 0);
  if (record.merge_parent) {
    const auto& merge = *record.merge_parent;
    put_name(out, merge.source_name.as_str());
    put_branch_id(out, merge.source_branch_id);
    put_u64(out, merge.source_generation);
    put_u64(out, merge.merged_version.get());
    put_optional(out, raw(merge.merged_timestamp));
    put_optional(out, raw(merge.source_merged_version));
  }
}

ControlBytes encode_branch_record(const BranchCatalogRecord& record) {
  ControlBytes out = envelope(kBranchRecordFamily);
  encode_branch_body(out, record);
  return out;
}

ControlBytes encode_pending_branch_record(const BranchCatalogRecord& record, PendingOperationKind kind) {
  ControlBytes out = envelope(kPendingRecordFamily);
  // The kind comes ahead of the body, because the body's optional tail is recognised by bytes
  // being left over and nothing may follow it.
  put_u8(out, static_cast<uint8_t>(kind));
  encode_branch_body(out, record);
  return out;
}

EngineResult<ControlBytes> encode_space_index(std::span<const ProductSpace> spaces) {
  if (spaces.size() > 0xFFFF) {
    return fail(engine_codes::kInvalidArgumentSpaceCatalog, "space catalog contains too many entries");
  }
  ControlBytes out = envelope(kSpaceIndexFamily);
  put_u16(out, static_cast<uint16_t>(spaces.size()));
  // Spaces are written in the order given. `decode_space_index` refuses a row that is not strictly
  // ascending, so the caller has to pass them sorted and without duplicates.
  for (const auto& space : spaces) put_name(out, space.as_str());
  return out;
}

ControlBytes encode_space_record(const ProductSpace& space) {
  ControlBytes out = envelope(kSpaceRecordFamily);
  put_name(out, space.as_str());
  return out;
}

ControlBytes encode_reserved_system_space() {
  ControlBytes out = envelope(kReservedSpaceFamily);
  put_name(out, kSystemSpaceName);
  // `decode_reserved_system_space` reads this byte as the user-managed flag and accepts only 0.
  put_u8(out, 0);
  return out;
}

// --- decoders ---

EngineResult<uint16_t> decode_database_identity(ControlSpan value) {
  return decode_identity(value, kIdentityFamily, "database identity");
}

EngineResult<uint16_t> decode_local_instance_identity(ControlSpan value) {
  return decode_identity(value, kLocalInstanceFamily, "local instance identity");
}

EngineResult<void> decode_storage_registry(ControlSpan value) {
  MORVEX_ASSIGN_OR_RETURN(bool ok,
                          registry_matches(value, kStorageRegistryFamily, "storage registry version", kRegistryContent));
  if (!ok) return fail(engine_codes::kFailedPreconditionStorageRegistry, "storage-space registry is not supported");
  return {};
}

EngineResult<void> decode_migration_registry(ControlSpan value) {
  MORVEX_ASSIGN_OR_RETURN(ControlSpan body, expect_payload(value, kMigrationRegistryFamily));
  Cursor cursor(body);
  MORVEX_ASSIGN_OR_RETURN(uint16_t version, cursor.u16("migration registry version"));
  // This registry carries nothing after its version, so the end of the row is checked in place of
  // any content.
  MORVEX_TRY(cursor.finish("migration registry"));
  if (version != 1)
    return fail(engine_codes::kFailedPreconditionMigrationRegistry, "migration registry is not supported");
  return {};
}

EngineResult<void> decode_capability_registry(ControlSpan value) {
  MORVEX_ASSIGN_OR_RETURN(bool ok, registry_matches(value, kCapabilityRegistryFamily, "capability registry version",
                                                    kCapabilityContent));
  if (!ok) {
    return fail(engine_codes::kFailedPreconditionCapabilityRegistry,
                "capability registry does not advertise KV support");
  }
  return {};
}

EngineResult<BranchName> decode_default_branch(ControlSpan value) {
  MORVEX_ASSIGN_OR_RETURN(ControlSpan body, expect_payload(value, kDefaultBranchFamily));
  Cursor cursor(body);
  MORVEX_ASSIGN_OR_RETURN(BranchName name, read_branch_name(cursor, "default branch"));
  MORVEX_TRY(cursor.finish("default branch"));
  return name;
}

EngineResult<std::vector<BranchName>> decode_name_index(ControlSpan value, std::string_view family,
                                                        std::string_view label) {
  MORVEX_ASSIGN_OR_RETURN(ControlSpan body, expect_payload(value, family));
  Cursor cursor(body);
  MORVEX_ASSIGN_OR_RETURN(uint16_t count, cursor.u16(label));
  std::vector<BranchName> names;
  // The count is a 16-bit number, so a damaged row can reserve room for at most 65535 names before
  // the first read fails as truncated.
  names.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(BranchName name, read_branch_name(cursor, label));
    // Order and duplicates are not checked here, unlike in `decode_space_index`; for the branch
    // index `load` rejects duplicates itself.
    names.push_back(std::move(name));
  }
  MORVEX_TRY(cursor.finish(label));
  return names;
}

EngineResult<BranchCatalogRecord> decode_branch_record(ControlSpan value) {
  MORVEX_ASSIGN_OR_RETURN(ControlSpan body, expect_payload(value, kBranchRecordFamily));
  Cursor cursor(body);
  MORVEX_ASSIGN_OR_RETURN(BranchCatalogRecord record, decode_branch_body(cursor, "branch catalog"));
  MORVEX_TRY(cursor.finish("branch catalog"));
  return record;
}

EngineResult<PendingBranchRecord> decode_pending_branch_record(ControlSpan value) {
  MORVEX_ASSIGN_OR_RETURN(ControlSpan body, expect_payload(value, kPendingRecordFamily));
  Cursor cursor(body);
  MORVEX_ASSIGN_OR_RETURN(uint8_t kind, cursor.u8("pending operation kind"));
  // Checked before the body is read, and it keeps the cast below within 0 to 2.
  if (kind > 2) return fail(kBranchCatalog, "pending branch record has an invalid operation kind");
  MORVEX_ASSIGN_OR_RETURN(BranchCatalogRecord record, decode_branch_body(cursor, "pending branch record"));
  MORVEX_TRY(cursor.finish("pending branch record"));
  return PendingBranchRecord{static_cast<PendingOperationKind>(kind), std::move(record)};
}

EngineResult<std::vector<ProductSpace>> decode_space_index(ControlSpan value) {
  MORVEX_ASSIGN_OR_RETURN(ControlSpan body, expect_payload(value, kSpaceIndexFamily));
  Cursor cursor(body);
  MORVEX_ASSIGN_OR_RETURN(uint16_t count, cursor.u16("space index"));
  std::vector<ProductSpace> spaces;
  spaces.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    MORVEX_ASSIGN_OR_RETURN(std::string text, cursor.name("space index"));
    auto space = ProductSpace::create(std::move(text));
    // The specific reason from `create` is replaced: a name that breaks the rules inside a stored
    // row means damaged data, not a bad argument from a caller.
    if (!space) return fail(kSpaceCatalog, "space index contains an invalid product space");
    spaces.push_back(std::move(space).value());
  }
  MORVEX_TRY(cursor.finish("space index"));
  // Comparing neighbours with a strict `<` proves order and uniqueness in one pass: for a, b, b
  // the pair at index 2 fails. Starting at 1 lets an empty or single-entry index through.
  for (size_t i = 1; i < spaces.size(); ++i) {
    if (!(spaces[i - 1] < spaces[i])) return fail(kSpaceCatalog, "space index entries must be sorted and unique");
  }
  return spaces;
}

EngineResult<ProductSpace> decode_space_record(ControlSpan value) {
  MORVEX_ASSIGN_OR_RETURN(ControlSpan body, expect_payload(value, kSpaceRecordFamily));
  Cursor cursor(body);
  MORVEX_ASSIGN_OR_RETURN(std::string text, cursor.name("space record"));
  auto space = ProductSpace::create(std::move(text));
  if (!space) return fail(kSpaceCatalog, "space record contains an invalid product space");
  MORVEX_TRY(cursor.finish("space record"));
  return std::move(space).value();
}

EngineResult<void> decode_reserved_system_space(ControlSpan value) {
  MORVEX_ASSIGN_OR_RETURN(ControlSpan body, expect_payload(value, kReservedSpaceFamily));
  Cursor cursor(body);
  MORVEX_ASSIGN_OR_RETURN(std::string name, cursor.name("reserved space"));
  MORVEX_ASSIGN_OR_RETURN(uint8_t flag, cursor.u8("reserved space user-managed flag"));
  MORVEX_TRY(cursor.finish("reserved space"));
  // The row holds fixed facts, so it is compared with them and nothing is returned to the caller
  // but success or the error.
  if (name != kSystemSpaceName || flag != 0) return fail(kSpaceCatalog, "reserved system space facts are invalid");
  return {};
}

}  // namespace morvex::engine::control
