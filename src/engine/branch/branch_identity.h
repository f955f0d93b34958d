// The two identities a branch name determines: the catalog branch id and the
// storage branch id that holds the branch's rows. The rule is a stored-data
// rule (a database must reopen with the same identities), so the namespace
// and the reserved values below are part of the format.
//
//   "default"         -> (00 x16, 01 x16)
//   UUID text         -> (that UUID, that UUID)
//   any other name    -> (uuid5(DNS namespace, name bytes), the same)
//   an all-zero branch id always maps to the storage id 01 x16.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/branch.h"

namespace morvex::engine::branch {

class BranchName;

// The storage branch that holds every control row of a database: sixteen 0xF0.
core::BranchId control_storage_branch_id();
// The storage branch of "default": sixteen 0x01.
core::BranchId default_storage_branch_id();

struct BranchIdentity {
  core::BranchId branch_id;
  core::BranchId storage_branch_id;
  bool operator==(const BranchIdentity&) const = default;
};

// The 16 bytes of UUID text: 32 hex digits, the hyphenated 8-4-4-4-12 form,
// that form in braces, or "urn:uuid:" and that form; hex digits in either case.
std::optional<core::BranchId::Bytes> parse_uuid_text(std::string_view text);

// Version-5 UUID of `name` under the RFC 4122 DNS namespace (SHA-1 based).
core::BranchId uuid_v5_dns(std::string_view name);

// The identity pair of a name, derived from its text alone (no validation).
BranchIdentity branch_identity_for_text(std::string_view text);
BranchIdentity branch_identity_for_name(const BranchName& name);

}  // namespace morvex::engine::branch
