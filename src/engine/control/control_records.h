// The byte records stored as values of the control-plane rows: identities,
// registries, the default branch, name lists, branch and pending branch
// records, and a branch's space index, space records and reserved space row.
// Pure encoders and decoders; decoders never repair, every inconsistency is
// an error. Any thread.
//
// Grammar (all integers big-endian):
//   value      := family:ascii 0x00 version:u8(=1) body
//   name       := len:u16 utf8[len]
//   branch_id  := 16 raw bytes
//   opt_ts     := 0x00 | 0x01 u64          opt_version := 0x00 | 0x01 u64
//   name_list  := count:u16 name[count]
//   identity / local-instance body := layout:u16
//   registry body     := version:u16 "0124"
//   migrations body   := version:u16
//   capabilities body := version:u16 "kv"
//   branch-default    := name
//   branch-index / branch-pending-index / space-index := name_list
//   branch-record     := branch_body
//   branch-pending    := kind:u8 branch_body
//   space-record      := name
//   reserved-space    := name flag:u8
//   branch_body := name branch_id storage_branch_id generation:u64 status:u8
//                  parent_flag:u8 [name branch_id generation:u64 fork_version:u64 opt_ts]
//                  created:opt_version deleted:opt_version state_revision:u64
//                  [merge_flag:u8 [name branch_id generation:u64 merged:u64 opt_ts [opt_version]]]
//   The bracketed merge tail may end after state_revision (no merge parent)
//   or after the merged timestamp (no source merged version).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/branch/branch_catalog_record.h"
#include "engine/data/kv/product_space.h"
#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::control {

using ControlBytes = std::vector<uint8_t>;
using ControlSpan = std::span<const uint8_t>;
using diagnostics::EngineResult;

inline constexpr std::string_view kIdentityFamily = "morvex.engine.identity";
inline constexpr std::string_view kLocalInstanceFamily = "morvex.engine.local-instance";
inline constexpr std::string_view kStorageRegistryFamily = "morvex.engine.registry";
inline constexpr std::string_view kMigrationRegistryFamily = "morvex.engine.migrations";
inline constexpr std::string_view kCapabilityRegistryFamily = "morvex.engine.capabilities";
inline constexpr std::string_view kDefaultBranchFamily = "morvex.engine.branch-default";
inline constexpr std::string_view kBranchIndexFamily = "morvex.engine.branch-index";
inline constexpr std::string_view kPendingIndexFamily = "morvex.engine.branch-pending-index";
inline constexpr std::string_view kBranchRecordFamily = "morvex.engine.branch-record";
inline constexpr std::string_view kPendingRecordFamily = "morvex.engine.branch-pending";
inline constexpr std::string_view kSpaceIndexFamily = "morvex.engine.space-index";
inline constexpr std::string_view kSpaceRecordFamily = "morvex.engine.space-record";
inline constexpr std::string_view kReservedSpaceFamily = "morvex.engine.reserved-space";

inline constexpr std::string_view kBranchIndexLabel = "branch index";
inline constexpr std::string_view kPendingIndexLabel = "pending branch index";
inline constexpr std::string_view kSystemSpaceName = "_system_";

// The byte stored in a pending branch record.
enum class PendingOperationKind : uint8_t { Creation = 0, Deletion = 1, Promotion = 2 };

struct PendingBranchRecord {
  PendingOperationKind kind = PendingOperationKind::Creation;
  branch::BranchCatalogRecord record;
  bool operator==(const PendingBranchRecord&) const = default;
};

// --- encoders ---
ControlBytes encode_database_identity(uint16_t layout_version);
ControlBytes encode_local_instance_identity(uint16_t layout_version);
ControlBytes encode_storage_registry();
ControlBytes encode_migration_registry();
ControlBytes encode_capability_registry();
ControlBytes encode_default_branch(const branch::BranchName& name);
// Fails at 65,536 names or more ("branch catalog contains too many entries").
EngineResult<ControlBytes> encode_name_index(std::string_view family, std::span<const branch::BranchName> names);
ControlBytes encode_branch_record(const branch::BranchCatalogRecord& record);
ControlBytes encode_pending_branch_record(const branch::BranchCatalogRecord& record, PendingOperationKind kind);
void encode_branch_body(ControlBytes& out, const branch::BranchCatalogRecord& record);
// Fails at 65,536 names or more ("space catalog contains too many entries").
EngineResult<ControlBytes> encode_space_index(std::span<const data::kv::ProductSpace> spaces);
ControlBytes encode_space_record(const data::kv::ProductSpace& space);
ControlBytes encode_reserved_system_space();

// --- decoders ---
EngineResult<uint16_t> decode_database_identity(ControlSpan value);
EngineResult<uint16_t> decode_local_instance_identity(ControlSpan value);
EngineResult<void> decode_storage_registry(ControlSpan value);
EngineResult<void> decode_migration_registry(ControlSpan value);
EngineResult<void> decode_capability_registry(ControlSpan value);
EngineResult<branch::BranchName> decode_default_branch(ControlSpan value);
// Entries in stored order; order and uniqueness are the loader's concern.
EngineResult<std::vector<branch::BranchName>> decode_name_index(ControlSpan value, std::string_view family,
                                                                std::string_view label);
EngineResult<branch::BranchCatalogRecord> decode_branch_record(ControlSpan value);
EngineResult<PendingBranchRecord> decode_pending_branch_record(ControlSpan value);
EngineResult<std::vector<data::kv::ProductSpace>> decode_space_index(ControlSpan value);
EngineResult<data::kv::ProductSpace> decode_space_record(ControlSpan value);
EngineResult<void> decode_reserved_system_space(ControlSpan value);

}  // namespace morvex::engine::control
