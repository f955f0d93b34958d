// Read-view captures: the point-in-time view used inside commits, replay and
// maintenance, the live-map snapshot published to lock-free readers, and the
// fully validating capture recovery runs to prove installed sources
// consistent. A capture copies lists of handles, never rows, and never
// changes the state.
#include "storage/branch/branch_local_state.h"

namespace morvex::storage::branch {

struct BranchLocalState::CaptureSources {
  table::MutableTable active;
  std::vector<table::FrozenTable> frozen;
  BranchLevels levels;
  std::vector<BranchInheritedLayer> inherited;
  BranchRuntimeFacts facts;
};

Result<BranchLocalState::CaptureSources, BranchRuntimeError> BranchLocalState::capture_sources(
    ActiveHandle handle) const {
  const table::MutableTable& live = memtables_.active();
  table::MutableTable active = handle == ActiveHandle::Capture ? live.capture_view() : live.clone_with_facts();
  // Fresh level lists: later installs into the shared layout never reach the view.
  BranchLevels levels = layout_.levels();
  BranchRuntimeFacts facts{observed_.max_commit_version(),
                           observed_.timestamp_min(),
                           observed_.timestamp_max(),
                           branch_id_,
                           active.facts().row_count,
                           memtables_.frozen().size(),
                           layout_.table_count(),
                           inherited_.size()};
  MORVEX_TRY(check_branch_fact_consistency(facts));
  return CaptureSources{std::move(active), memtables_.frozen(), std::move(levels), inherited_.layers(), facts};
}

Result<BranchReadView, BranchRuntimeError> BranchLocalState::capture_read_view() const {
  MORVEX_ASSIGN_OR_RETURN(auto sources, capture_sources(ActiveHandle::Capture));
  MORVEX_ASSIGN_OR_RETURN(auto view, BranchReadView::new_from_validated_state(
                                         branch_id_, std::move(sources.active), std::move(sources.frozen),
                                         std::move(sources.levels), std::move(sources.inherited), sources.facts));
  history_.attach_to(view, /*bounded_timeline=*/true);
  return view;
}

Result<BranchReadView, BranchRuntimeError> BranchLocalState::capture_snapshot() const {
  MORVEX_ASSIGN_OR_RETURN(auto sources, capture_sources(ActiveHandle::LiveClone));
  MORVEX_ASSIGN_OR_RETURN(auto view, BranchReadView::new_from_validated_state(
                                         branch_id_, std::move(sources.active), std::move(sources.frozen),
                                         std::move(sources.levels), std::move(sources.inherited), sources.facts));
  history_.attach_to(view, /*bounded_timeline=*/false);
  return view;
}

Result<void, BranchRuntimeError> BranchLocalState::validate_read_view_sources() const {
  MORVEX_ASSIGN_OR_RETURN(auto sources, capture_sources(ActiveHandle::Capture));
  MORVEX_TRY(BranchReadView::new_with_inherited(branch_id_, std::move(sources.active), std::move(sources.frozen),
                                                std::move(sources.levels), std::move(sources.inherited),
                                                sources.facts));
  return {};
}

}  // namespace morvex::storage::branch
