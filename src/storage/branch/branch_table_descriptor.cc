// The table descriptor's identity check.
#include "storage/branch/branch_table_descriptor.h"

namespace morvex::storage::branch {

// Makes table descriptors and renders them as text. The constructor is private, so a new identity
// and its facts come together only through this comparison, and a mismatch returns an error
// instead of a descriptor.
Result<BranchTableDescriptor, BranchRuntimeError> BranchTableDescriptor::create(std::string identity,
                                                                                table::TableRuntimeFacts facts,
                                                                                BranchLevel level) {
  if (facts.identity().str() != identity) {
    return std::unexpected(
        branch_error::InvalidBranchState{"table descriptor identity must match table facts identity"});
  }
  // Both values are moved only after the comparison has read them; the level is stored as given.
  return BranchTableDescriptor(std::move(identity), std::move(facts), level);
}

std::string debug_string(const BranchTableDescriptor& descriptor) {
  return "BranchTableDescriptor { identity: \"" + descriptor.identity() +
         "\", facts: " + table::debug_string(descriptor.facts()) +
         ", level: " + std::to_string(descriptor.level()) + " }";
}

}  // namespace morvex::storage::branch
