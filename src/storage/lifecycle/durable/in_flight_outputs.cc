// Reservation counting of the in-flight registry and its guards.
#include "storage/lifecycle/durable/in_flight_outputs.h"

namespace morvex::storage::lifecycle::durable {

InFlightTableOutputs::InFlightTableOutputs() : state_(std::make_shared<State>()) {}

std::vector<ObjectName> InFlightTableOutputs::snapshot() const {
  std::lock_guard lock(state_->mutex);
  std::vector<ObjectName> names;
  names.reserve(state_->counts.size());
  for (const auto& [name, count] : state_->counts) names.push_back(name);
  return names;
}

uint64_t InFlightTableOutputs::count(const ObjectName& name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counts.find(name);
  return it == state_->counts.end() ? 0 : it->second;
}

void InFlightTableOutputs::add(const ObjectName& name) const {
  std::lock_guard lock(state_->mutex);
  // The lookup inserts a missing name with count 0, so a first reservation ends at 1. At
  // UINT64_MAX the count stays put, since wrapping to 0 would break the rule that every stored
  // count is positive.
  uint64_t& count = state_->counts[name];
  if (count != UINT64_MAX) ++count;
}

void InFlightTableOutputs::release(const ObjectName& name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counts.find(name);
  if (it == state_->counts.end()) return;
  // The last reservation removes the entry instead of leaving a zero: a name held twice goes from
  // 2 to 1, then disappears. That is why snapshot() can list every key without looking at its
  // count.
  if (it->second < 2) {
    state_->counts.erase(it);
  } else {
    --it->second;
  }
}

InFlightOutputsGuard::~InFlightOutputsGuard() {
  std::vector<ObjectName> names;
  {
    std::lock_guard lock(mutex_);
    names.swap(names_);
  }
  // A name reserved twice appears twice here and so gives back both of its counts.
  for (const auto& name : names) registry_.release(name);
}

void InFlightOutputsGuard::reserve(ObjectName name) {
  registry_.add(name);
  std::lock_guard lock(mutex_);
  names_.push_back(std::move(name));
}

std::vector<ObjectName> InFlightOutputsGuard::reserved() const {
  std::lock_guard lock(mutex_);
  return names_;
}

}  // namespace morvex::storage::lifecycle::durable
