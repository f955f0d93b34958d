// The opt-in diagnostic trace of the storage engine. Setting MORVEX_TRACE (to
// any value, even empty) makes trace() write "WT t=<ms> <message>" lines to
// standard error, timed from the first elapsed_ms() reading of the process.
// The switch is decided once per process; later environment changes are not seen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvex::storage::debug_trace {

inline constexpr const char* kTraceVariable = "MORVEX_TRACE";

// Whether tracing is on. The first call reads the environment; every later
// call, from any thread, returns the same answer.
bool enabled();

// Whole milliseconds since this function's first call in the process
// (so the first call returns 0), saturating at the largest u64.
uint64_t elapsed_ms();

// Writes one trace line to standard error when tracing is on; otherwise does
// nothing (and reads no clock). Each line is written with one system call so
// lines from concurrent threads do not interleave.
void trace(std::string_view message);

// The text of one trace line: "WT t={elapsed} {message}\n".
std::string format_line(uint64_t elapsed, std::string_view message);

}  // namespace morvex::storage::debug_trace
