// How long each step of the latest durable open of this process took: the
// manifest reads and WAL open of assembly, the checkpoint, table manifests
// and WAL scan of recovery, and the catalog, checkpoint rows, replay and
// fork steps of completing it. An open records its steps as it goes (and
// writes each as a trace line when MORVEX_TRACE is set); a benchmark or a
// diagnostic reads them afterwards. Opens running at once in one process
// share the record, so it is meant for measuring one open at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::storage::lifecycle {

struct OpenStepTime {
  std::string step;
  uint64_t micros = 0;
};

// Starts the record of a new open: the previous open's steps are dropped and
// the step clock starts now.
void begin_open_steps();

// Records `step` as having taken the time since the previous step ended (or
// since begin_open_steps).
void end_open_step(std::string_view step);

// The steps of the latest open, in the order they ended.
std::vector<OpenStepTime> last_open_step_times();

}  // namespace morvex::storage::lifecycle
