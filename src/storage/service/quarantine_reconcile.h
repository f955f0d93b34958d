// Quarantine reconciliation: what a branch's quarantine listing holds
// compared with its inventory. Interrupted moves leave entries without
// copies, copies can lose their entries, foreign names can appear under the
// prefix and the inventory itself can be unusable; the report sorts every
// listed object into one of these cases and names the most important one. It
// never changes anything: the repair in the maintenance layer decides.
//
// Pure values and stateless functions; any thread may use them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "storage/backend/backend_error.h"
#include "storage/format/format_error.h"
#include "storage/object.h"

namespace morvex::storage::service {

enum class QuarantineInventoryObjectRole : uint8_t { Present = 0, Missing = 1, Orphan = 2 };

// An inventory entry with its copy (Present), one without (Missing), or a
// listed copy no entry names (Orphan: no source, size 0).
struct QuarantineInventoryObject {
  QuarantineInventoryObjectRole role = QuarantineInventoryObjectRole::Present;
  std::string object_id;
  ObjectName quarantine_object;
  std::optional<ObjectName> source_object;
  // The entry's size for Present, 0 otherwise.
  uint64_t byte_count = 0;

  bool operator==(const QuarantineInventoryObject&) const = default;
};

// A listed name under the branch's prefix that is neither its inventory nor
// one of its quarantine objects. Reason: "branch" (not the canonical text of
// a branch id), "object_id" (components follow the object id) or "shape"
// (the name ends after the branch component).
struct QuarantineMalformedObject {
  ObjectName object;
  std::optional<core::BranchId> branch_id;
  std::optional<std::string> object_id;
  std::string_view reason;

  bool operator==(const QuarantineMalformedObject&) const = default;
};

// Why an inventory object is unusable.
struct QuarantineCorruptInventory {
  enum class Kind : uint8_t { Decode, DatabaseMismatch, BranchMismatch, CodecMismatch };
  ObjectName inventory_object;
  Kind kind = Kind::Decode;
  // Decode: the codec's or the layout rules' error.
  std::optional<format::FormatError> decode_error{};
  // The mismatches, as displayed (database ids as bracketed byte lists).
  std::string expected{};
  std::string found{};
};

// "list_branch" (no object) or "read_inventory" (the inventory object).
struct QuarantineBackendUnavailable {
  std::string_view operation;
  std::optional<ObjectName> object;
  backend::BackendError error;
};

enum class QuarantineReconciliationKind : uint8_t {
  NoInventory = 0,
  Consistent = 1,
  CorruptInventory = 2,
  OrphanObjects = 3,
  MissingObjects = 4,
  MalformedObjects = 5,
  BackendUnavailable = 6,
};

// Debug: the variant name ("MissingObjects").
std::string_view name(QuarantineReconciliationKind kind);

struct QuarantineReconciliationReport {
  core::BranchId branch_id;
  ObjectName inventory_object;
  bool inventory_present = false;
  std::vector<QuarantineInventoryObject> present_objects{};
  std::vector<QuarantineInventoryObject> missing_objects{};
  std::vector<QuarantineInventoryObject> orphan_objects{};
  std::vector<QuarantineMalformedObject> malformed_objects{};
  std::optional<QuarantineCorruptInventory> corrupt_inventory{};
  std::optional<QuarantineBackendUnavailable> backend_unavailable{};
  QuarantineReconciliationKind kind = QuarantineReconciliationKind::NoInventory;
};

// The first that applies: backend unavailable, corrupt inventory, malformed,
// missing, orphans, then Consistent with an inventory or NoInventory.
QuarantineReconciliationKind reconciliation_kind(const QuarantineReconciliationReport& report);

// A well-formed quarantine name: its branch and, except for the inventory, its object id.
struct QuarantineParsedName {
  core::BranchId branch_id;
  std::optional<std::string> object_id;

  bool operator==(const QuarantineParsedName&) const = default;
};

// The component parsed as a branch id whose canonical text is the component
// itself, byte for byte; nullopt otherwise.
std::optional<core::BranchId> parse_quarantine_branch(const ObjectName& name, std::string_view component);

// nullopt for a name outside the quarantine family.
std::optional<std::variant<QuarantineParsedName, QuarantineMalformedObject>> parse_quarantine_object(
    const ObjectName& name);

// The strongest of the policy kinds (CorruptInventory, then MalformedObjects,
// MissingObjects, OrphanObjects) among the reports; nullopt when none has one.
std::optional<QuarantineReconciliationKind> highest_policy_kind(
    std::span<const QuarantineReconciliationReport> reports);

}  // namespace morvex::storage::service
