// DerivedStateReportItem: what happens to one capability's derived state
// after a branch preview or promotion (element of their `derived_state`
// lists), with DerivedStateDisposition "current" or "rebuild_required".
// Copied from the engine's report entry for entry. Written in compact text
// and as a value tree (the two keys sort as declared); read from buffered
// content or a value tree, in object form (unknown keys refused) or array form.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/kv_branch/compared_capability.h"

namespace morvex::executor::types::kv_branch {

enum class DerivedStateDisposition : uint8_t { current, rebuild_required };

std::string_view name(DerivedStateDisposition disposition);

struct DerivedStateReportItem {
  ComparedCapability capability = ComparedCapability::kv;
  DerivedStateDisposition disposition = DerivedStateDisposition::current;

  MORVEX_RECORD_MEMBERS(DerivedStateReportItem);
};

void write_derived_state(core::json::JsonWriter& writer, const std::vector<DerivedStateReportItem>& list);
nlohmann::json derived_state_to_value_tree(const std::vector<DerivedStateReportItem>& list);
Result<std::vector<DerivedStateReportItem>, core::json::JsonReadError> read_derived_state(
    const core::json::JsonContent& value, core::json::ContentSource source);

}  // namespace morvex::executor::types::kv_branch
