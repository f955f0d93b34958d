// HubCloneProgressSink: where a hub clone reports each step it reaches. The
// "hub_clone" command runs without one (its answer is only the final
// hub_clone_result); a caller that wants the steps implements `on_progress`
// and hands a pointer to its sink to
//
//   executor.execute_hub_clone_with_progress(dataset, branch, dest, hub_url, &sink)
//
// (executor.h), which answers the same hub_clone_result or error as the
// command. `on_progress` receives one Output of kind hub_clone_progress per
// step, in the clone's order (resolved, manifest_fetched, object_fetched 1 to
// n, importing, done), synchronously on the thread that called the clone and
// before the clone goes on; events already delivered stand when the clone
// fails later. The sink cannot stop the clone: a sink whose own work fails
// records that itself and drops the events after it. The Output is lent for
// the call only (write it, e.g. with `to_text()`, or copy it). A null sink
// discards every event.
#pragma once

namespace morvex::executor::output {
class Output;
}  // namespace morvex::executor::output

namespace morvex::executor::executor {

class HubCloneProgressSink {
 public:
  virtual ~HubCloneProgressSink() = default;
  virtual void on_progress(const output::Output& event) = 0;
};

}  // namespace morvex::executor::executor
