// The envelope heap and the failure capture shared by both executors.
#include "storage/lifecycle/maintenance/maintenance_executor.h"

#include <algorithm>
#include <exception>

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {
namespace {

// std heap algorithms keep the "largest" element first: the one that runs next.
bool runs_later(const TaskEnvelope& a, const TaskEnvelope& b) {
  // Priority decides first: 5 against 3 makes the envelope with 3 run later, whatever the
  // sequences.
  if (a.priority != b.priority) return a.priority < b.priority;
  // The comparison is reversed here because a smaller sequence must rank as larger in the heap: of
  // sequences 7 and 9, 7 comes out first.
  return a.sequence > b.sequence;
}

}  // namespace

std::string debug_string(const BackgroundExecutorStats& s) {
  return "BackgroundExecutorStats { queued: " + std::to_string(s.queued) +
         ", running: " + std::to_string(s.running) + ", completed: " + std::to_string(s.completed) +
         ", completed_after_shutdown: " + std::to_string(s.completed_after_shutdown) +
         ", panicked: " + std::to_string(s.panicked) +
         ", panicked_after_shutdown: " + std::to_string(s.panicked_after_shutdown) +
         ", worker_threads: " + std::to_string(s.worker_threads) + " }";
}

constexpr core::EnumName<SubmitRefusal> kSubmitRefusalNames[] = {
    {SubmitRefusal::ShutdownRequested, "shutdown_requested"},
    {SubmitRefusal::QueueFull, "queue_full"},
};
std::string_view name(SubmitRefusal refusal) { return core::enum_name(kSubmitRefusalNames, refusal, "queue_full"); }

void TaskHeap::push(TaskEnvelope envelope) {
  entries_.push_back(std::move(envelope));
  // push_heap expects all but the last element to form a heap already, so the append comes first
  // and both calls must use the same comparator.
  std::push_heap(entries_.begin(), entries_.end(), runs_later);
}

std::optional<TaskEnvelope> TaskHeap::pop() {
  if (entries_.empty()) return std::nullopt;
  // pop_heap only swaps the next envelope to the back and restores the heap over the rest; the
  // vector still holds it until pop_back.
  std::pop_heap(entries_.begin(), entries_.end(), runs_later);
  // The closure is move-only, so the envelope is moved out, not copied.
  TaskEnvelope next = std::move(entries_.back());
  entries_.pop_back();
  return next;
}

std::optional<std::string> run_task_catching(BackgroundTask& task) {
  try {
    task();
    return std::nullopt;
  } catch (const char* text) {
    // Building a std::string from a null pointer is undefined, so a thrown null gets the
    // placeholder text.
    return std::string(text != nullptr ? text : "(non-string panic)");
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("(non-string panic)");
  }
}

}  // namespace morvex::storage::lifecycle
