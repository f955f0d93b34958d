// The counted name registries of table outputs in flight and the build's guard.
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"

#include <limits>

namespace morvex::storage::lifecycle {

// Counts reservations per object name under one mutex, and lets a guard give back what its build
// reserved. A guard records a name on each reserve() and its destructor removes one count per
// record, so a name reserved twice is released twice. Lock order is guard, then registry.
std::vector<ObjectName> InFlightTableOutputs::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<ObjectName> names;
  names.reserve(counts_.size());
  for (const auto& [name, count] : counts_) names.push_back(name);
  return names;
}

uint64_t InFlightTableOutputs::count(const ObjectName& name) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

bool InFlightTableOutputs::empty() const {
  std::lock_guard lock(mutex_);
  return counts_.empty();
}

void InFlightTableOutputs::add(const ObjectName& name) {
  std::lock_guard lock(mutex_);
  uint64_t& count = counts_[name];
  // At the maximum the count stays put; wrapping to 0 would leave a registered name that count()
  // reports as unreserved.
  if (count != std::numeric_limits<uint64_t>::max()) ++count;
}

void InFlightTableOutputs::remove_one(const ObjectName& name) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(name);
  if (it == counts_.end()) return;
  // Erasing at 0 keeps snapshot() and empty() right, as they look at entries and not counts.
  if (--it->second == 0) counts_.erase(it);
}

InFlightOutputsGuard::InFlightOutputsGuard(std::shared_ptr<InFlightTableOutputs> registry)
    : registry_(std::move(registry)) {}

InFlightOutputsGuard::~InFlightOutputsGuard() {
  if (!registry_) return;
  for (const ObjectName& name : names_) registry_->remove_one(name);
}

void InFlightOutputsGuard::reserve(const ObjectName& name) {
  // The guard's list first: a name in the registry is always one the guard will release.
  std::lock_guard lock(mutex_);
  names_.push_back(name);
  if (registry_) registry_->add(name);
}

std::vector<ObjectName> InFlightOutputsGuard::reserved() const {
  std::lock_guard lock(mutex_);
  return names_;
}

}  // namespace morvex::storage::lifecycle
