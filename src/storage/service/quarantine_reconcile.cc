// Reconciling a branch's quarantine listing with its inventory.
#include "storage/service/quarantine_reconcile.h"

#include <map>

#include "core/enum_names.h"
#include "storage/layout.h"
#include "storage/service/quarantine_service.h"

namespace morvex::storage::service {

using backend::BackendCapability;
using backend::BackendErrorKind;
using RK = QuarantineReconciliationKind;

constexpr core::EnumName<QuarantineReconciliationKind> kQuarantineReconciliationKindNames[] = {
    {RK::NoInventory, "NoInventory"},
    {RK::Consistent, "Consistent"},
    {RK::CorruptInventory, "CorruptInventory"},
    {RK::OrphanObjects, "OrphanObjects"},
    {RK::MissingObjects, "MissingObjects"},
    {RK::MalformedObjects, "MalformedObjects"},
    {RK::BackendUnavailable, "BackendUnavailable"},
};
std::string_view name(QuarantineReconciliationKind kind) {
  return core::enum_name(kQuarantineReconciliationKindNames, kind, "Unknown");
}

// The order is a priority, since several findings can stand in one report: one missing and two
// orphan objects give MissingObjects. Corruption has to come before orphans, because a corrupt
// inventory makes reconcile_branch_quarantine list the unmatched objects as orphans too.
QuarantineReconciliationKind reconciliation_kind(const QuarantineReconciliationReport& report) {
  if (report.backend_unavailable) return RK::BackendUnavailable;
  if (report.corrupt_inventory) return RK::CorruptInventory;
  if (!report.malformed_objects.empty()) return RK::MalformedObjects;
  if (!report.missing_objects.empty()) return RK::MissingObjects;
  if (!report.orphan_objects.empty()) return RK::OrphanObjects;
  return report.inventory_present ? RK::Consistent : RK::NoInventory;
}

// Parses the component, prints the result and compares it with the input. The caller gets nullopt
// both for text that does not parse and for a noncanonical spelling, and cannot tell them apart.
std::optional<core::BranchId> parse_quarantine_branch(const ObjectName&, std::string_view component) {
  auto parsed = core::BranchId::parse_str(component);
  // Only the canonical spelling names the branch; any other spelling would
  // let two names stand for one branch.
  if (!parsed || core::to_string(*parsed) != component) return std::nullopt;
  return *parsed;
}

// Has three results: nullopt for a name that is not of quarantine shape, which callers skip; the
// parsed parts; or a malformed record with a reason. A parsed name without an object id stands for
// the branch's inventory.
std::optional<std::variant<QuarantineParsedName, QuarantineMalformedObject>> parse_quarantine_object(
    const ObjectName& name) {
  const auto shape = ObjectLayout::classify_quarantine_object_shape(name);
  if (!shape) return std::nullopt;
  std::optional<core::BranchId> branch;
  if (shape->branch) branch = parse_quarantine_branch(name, *shape->branch);
  std::optional<std::string> object_id;
  if (shape->object_id) object_id = std::string(*shape->object_id);
  // Keeps whatever branch and object id were recovered, so a malformed object can still be
  // assigned to its branch by the caller.
  auto malformed = [&](std::string_view reason) {
    return std::variant<QuarantineParsedName, QuarantineMalformedObject>(
        QuarantineMalformedObject{name, branch, object_id, reason});
  };
  // Tested before the shape, so a bad branch is the reason given even when the rest of the name is
  // wrong too. It also protects the dereference of branch at the end.
  if (shape->branch && !branch) return malformed("branch");
  if (shape->kind == QuarantineObjectShape::Kind::Malformed) {
    return malformed(shape->extra_components ? "object_id" : "shape");
  }
  return std::variant<QuarantineParsedName, QuarantineMalformedObject>(QuarantineParsedName{*branch, object_id});
}

// Ranks kinds across reports on its own scale: BackendUnavailable, which wins within a single
// report, has rank 0 here, as do Consistent and NoInventory. An empty span, or reports of only
// those kinds, gives nullopt.
std::optional<QuarantineReconciliationKind> highest_policy_kind(
    std::span<const QuarantineReconciliationReport> reports) {
  auto rank = [](RK kind) -> int {
    switch (kind) {
      case RK::CorruptInventory: return 4;
      case RK::MalformedObjects: return 3;
      case RK::MissingObjects: return 2;
      case RK::OrphanObjects: return 1;
      default: return 0;
    }
  };
  std::optional<RK> best;
  for (const QuarantineReconciliationReport& report : reports) {
    // The bar starts at 0 and the comparison is strict, so rank 0 kinds are not picked. Kinds of
    // Orphan, Missing and Consistent have ranks 1, 2 and 0 and give MissingObjects.
    if (rank(report.kind) > (best ? rank(*best) : 0)) best = report.kind;
  }
  return best;
}

namespace {

QuarantineCorruptInventory corrupt_from(const ObjectName& name, const QuarantineServiceError& error) {
  QuarantineCorruptInventory corrupt{name};
  switch (error.kind()) {
    case QuarantineServiceError::Kind::DatabaseMismatch: corrupt.kind = QuarantineCorruptInventory::Kind::DatabaseMismatch; break;
    case QuarantineServiceError::Kind::BranchMismatch: corrupt.kind = QuarantineCorruptInventory::Kind::BranchMismatch; break;
    case QuarantineServiceError::Kind::CodecMismatch: corrupt.kind = QuarantineCorruptInventory::Kind::CodecMismatch; break;
    // Any other kind is filed as Decode, with the format error attached only if the source holds
    // one. It returns early because expected and found belong to the mismatch kinds.
    default:
      corrupt.kind = QuarantineCorruptInventory::Kind::Decode;
      if (const auto* format_error = error.source_as<format::FormatError>()) corrupt.decode_error = *format_error;
      return corrupt;
  }
  corrupt.expected = error.expected();
  corrupt.found = error.actual();
  return corrupt;
}

}  // namespace

// Lists the branch's objects, reads its inventory and matches the two by object id. A missing
// capability or a name that cannot be built is returned as an error, while a failed listing or
// read still yields a report, marked as backend unavailable.
Result<QuarantineReconciliationReport, QuarantineServiceError> QuarantineService::reconcile_branch_quarantine(
    const core::BranchId& branch, const QuarantineDatabaseId& database_id, std::string_view codec_id) const {
  for (const BackendCapability required : {BackendCapability::ListPrefix, BackendCapability::ReadObject}) {
    if (!backend_.capabilities().contains(required)) {
      return std::unexpected(QuarantineServiceError::unsupported_capability(required));
    }
  }
  MORVEX_ASSIGN_OR_RETURN(ObjectName inventory_name, inventory_object(branch));
  QuarantineReconciliationReport report{branch, inventory_name};
  // Derives the kind from the findings and then moves the report out, so it must be the last step
  // on each path; findings added afterwards would be lost.
  auto finish = [&report]() {
    report.kind = reconciliation_kind(report);
    return std::move(report);
  };

  auto prefix = ObjectLayout::branch_quarantine_prefix(core::to_string(branch));
  if (!prefix) {
    report.backend_unavailable = QuarantineBackendUnavailable{
        "list_branch", std::nullopt, backend::BackendError(BackendErrorKind::InvalidObjectName, "invalid prefix")};
    return finish();
  }
  auto listed = backend_.list_prefix(*prefix);
  if (!listed) {
    report.backend_unavailable = QuarantineBackendUnavailable{"list_branch", std::nullopt, std::move(listed).error()};
    return finish();
  }

  // Holds the listed objects not yet claimed by an inventory entry; what remains at the end is
  // orphaned. The ordering makes the orphan list come out sorted by id.
  std::map<std::string, ObjectName> kept;  // ordered by object id
  for (const ObjectName& listed_name : *listed) {
    auto parsed = parse_quarantine_object(listed_name);
    if (!parsed) continue;
    if (const auto* name_parts = std::get_if<QuarantineParsedName>(&*parsed)) {
      if (name_parts->branch_id != branch || !name_parts->object_id) continue;  // another branch, or the inventory
      kept.emplace(*name_parts->object_id, listed_name);
      continue;
    }
    const auto& malformed = std::get<QuarantineMalformedObject>(*parsed);
    // An object whose branch could not be parsed has no branch id, compares unequal and is left
    // out of this report.
    if (malformed.branch_id == branch) report.malformed_objects.push_back(malformed);
  }

  // Source and size are left empty because only an inventory entry could supply them. The names
  // are moved out, so the map is cleared rather than left with moved-from values.
  auto orphans_all = [&]() {
    for (auto& [object_id, object] : kept) {
      report.orphan_objects.push_back(
          {QuarantineInventoryObjectRole::Orphan, object_id, std::move(object), std::nullopt, 0});
    }
    kept.clear();
  };

  auto stored = backend_.read_object(inventory_name);
  if (!stored) {
    // NotFound is an ordinary state, not a failure: the listed objects become orphans, or the kind
    // is NoInventory if nothing was found. Other errors leave the inventory unknown, so no object
    // is called an orphan.
    if (stored.error().kind() != BackendErrorKind::NotFound) {
      report.backend_unavailable =
          QuarantineBackendUnavailable{"read_inventory", inventory_name, std::move(stored).error()};
      return finish();
    }
    orphans_all();
    return finish();
  }
  // Set before decoding, so an unreadable inventory still counts as present.
  report.inventory_present = true;
  auto decoded = format::quarantine::decode_quarantine_inventory(*stored);
  if (!decoded) {
    report.corrupt_inventory = QuarantineCorruptInventory{inventory_name, QuarantineCorruptInventory::Kind::Decode,
                                                          decoded.error(), {}, {}};
    // With no usable entries nothing can be matched, so orphan here means unmatched, not known to
    // be unwanted.
    orphans_all();
    return finish();
  }
  auto inventory = validate_inventory_identity(inventory_name, branch, database_id, codec_id, std::move(*decoded));
  if (!inventory) {
    report.corrupt_inventory = corrupt_from(inventory_name, inventory.error());
    orphans_all();
    return finish();
  }
  for (const QuarantineEntry& entry : inventory->entries()) {
    // Failure to build the name of a single entry returns an error and discards the report
    // gathered so far.
    MORVEX_ASSIGN_OR_RETURN(ObjectName copy, quarantine_object_name(branch, entry.object_id()));
    // Erasing both tests for the object and claims it. With entries a and b and listed objects b
    // and c, b is present, a is missing and c stays in the map as an orphan; the kind is then
    // MissingObjects.
    if (kept.erase(entry.object_id()) > 0) {
      report.present_objects.push_back({QuarantineInventoryObjectRole::Present, entry.object_id(), std::move(copy),
                                        entry.source_object(), entry.byte_count()});
    } else {
      // The name is where the copy was expected, and the size is 0 rather than the entry's
      // recorded count.
      report.missing_objects.push_back(
          {QuarantineInventoryObjectRole::Missing, entry.object_id(), std::move(copy), entry.source_object(), 0});
    }
  }
  // Must follow the loop, since before it the map still holds objects that the inventory claims.
  orphans_all();
  return finish();
}

}  // namespace morvex::storage::service
