// IpcServerLimits: what an owner allows one peer before it drops it, so that
// no local process can hold the owner's connection slots or memory. A
// connection that has sent no whole frame for the idle time-out while no
// command of it runs is closed; a frame whose bytes have not all arrived
// within the frame time-out of its first byte is dropped with its
// connection (a peer sending one byte a second holds nothing for long); the
// frames partly received across all connections hold at most the budget.
// When every connection slot is taken, a new peer takes the slot of the
// connection quiet longest, unless each is working: running a command, with
// one answered within the working window, or receiving a large frame whose
// bytes came within it.
// Fixed when the server starts. Every owner runs with the defaults; tests
// shorten the time-outs to stay fast.
#pragma once

#include <chrono>
#include <cstdint>

#include "executor/ipc/frame_budget.h"

namespace morvex::executor::ipc {

// As long as the owner waits for a peer to read an answer: a peer gets the
// same time to send as to receive.
inline constexpr std::chrono::milliseconds kIpcIdleTimeout = std::chrono::seconds(10);
// The whole frame from its first byte, not the gap between bytes: a frame of
// the full 64 MiB needs under 7 MB/s, far below what a local socket carries.
inline constexpr std::chrono::milliseconds kIpcFrameTimeout = std::chrono::seconds(10);

// A client sending commands one after another, however slowly it thinks
// between them, is working; one that said only hello, or nothing, is not.
inline constexpr std::chrono::milliseconds kIpcWorkingWindow = std::chrono::seconds(1);

struct IpcServerLimits {
  std::chrono::milliseconds idle_timeout = kIpcIdleTimeout;
  std::chrono::milliseconds frame_timeout = kIpcFrameTimeout;
  uint64_t partial_frame_budget = kPartialFrameBudgetBytes;
  std::chrono::milliseconds working_window = kIpcWorkingWindow;
};

}  // namespace morvex::executor::ipc
