/*
 * Tests the executor that runs maintenance tasks on named worker threads, from creation through
 * queueing and failures to shutdown. Most tests park a worker on a Gate, arrange the queue while
 * nothing can drain it, then open the gate and compare order, counters or the kernel's list of
 * threads. Results written by workers are read after wait_for_idle, shutdown or a polled
 * condition, which is what makes the plain captured variables usable. Closures capture locals by
 * reference, so tasks must have finished before a test's scope ends.
 */
#include "storage/lifecycle/maintenance/background_threaded.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "background_test_support.h"

namespace morvex::storage::lifecycle {
namespace {

using namespace std::chrono_literals;
using testing::count_threads_named;
using testing::count_threads_named_after_join;
using ::testing::ElementsAre;
using testing::EventCapture;
using testing::Gate;
using ::testing::UnorderedElementsAre;

// A refused creation is recorded as a test failure and gives nullptr. EXPECT is used because the
// ASSERT macros return without a value and so do not fit a function that returns one.
std::shared_ptr<ThreadedMaintenanceExecutor> make_executor(std::string_view prefix, uint64_t workers,
                                                           uint64_t capacity) {
  auto made = BackgroundScheduler::with_thread_name_prefix(prefix, workers, capacity);
  EXPECT_TRUE(made.has_value());
  return made.has_value() ? *made : nullptr;
}

// Occupies the executor's only worker until the returned gate opens, so later
// submissions stay queued.
std::shared_ptr<Gate> block_worker(MaintenanceExecutor& executor) {
  // Both gates are shared and captured by value, because the task is still using them after this
  // function has returned.
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Gate>();
  // 255 is the highest value of a uint8_t priority, so this task is taken before lower ones
  // already queued.
  EXPECT_TRUE(executor.submit(255, [gate, started] {
    started->open();
    gate->wait();
  }).has_value());
  // Without this wait the blocking task might still be queued on return, and a test counting
  // queued tasks would be off by one.
  started->wait();
  return gate;
}

// Polls about once a millisecond and returns as soon as the condition holds. A condition that
// stays false costs the full limit.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the deadline, so a thread that was descheduled past the limit does not
  // report a failure for something that has since come true.
  return condition();
}

TEST(ThreadedMaintenanceExecutorTest, WorkersAreNamedAndAllJoinedAtShutdown) {
  auto executor = make_executor("mvx-bg", 3, 16);
  ASSERT_NE(executor, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(count_threads_named("mvx-bg-" + std::to_string(i)), 1u) << i;
  EXPECT_EQ(executor->stats().worker_threads, 3u);

  // Each worker sees its own full name, and the kernel agrees with it.
  std::mutex mutex;
  // Three workers append here, hence the mutex. The test thread reads it without locking only
  // after the executor has shut down.
  std::vector<std::string> seen;
  Gate all_started;
  std::atomic<int> started{0};
  Gate release;
  // Each task holds its worker until release opens, and release opens only after all three have
  // started. No worker can therefore take two tasks, and each of the three names must appear once.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(executor->submit(1, [&] {
      // Linux thread names hold at most 15 characters plus the terminating null, so 16 bytes fit
      // any of them.
      char os_name[16] = {};
      ::pthread_getname_np(::pthread_self(), os_name, sizeof os_name);
      {
        std::lock_guard lock(mutex);
        seen.push_back(std::string(current_worker_thread_name().value_or("?")) + "/" + os_name);
      }
      // The atomic increment gives the value 3 to exactly one task, the last to start, and that
      // one opens the gate.
      if (++started == 3) all_started.open();
      release.wait();
    }).has_value());
  }
  ASSERT_TRUE(all_started.wait_for(5s));
  release.open();
  executor->wait_for_idle();
  executor->shutdown(std::nullopt);
  EXPECT_THAT(seen, UnorderedElementsAre("mvx-bg-0/mvx-bg-0", "mvx-bg-1/mvx-bg-1", "mvx-bg-2/mvx-bg-2"));
  // The test's own thread is not a worker, so it has no worker name.
  EXPECT_EQ(current_worker_thread_name(), std::nullopt);

  // shutdown joined every worker: none of them is left in the process.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(count_threads_named_after_join("mvx-bg-" + std::to_string(i)), 0u) << i;
  // worker_threads still reads 3 although every worker has been joined, so it must not be taken
  // for a count of live threads.
  EXPECT_EQ(executor->stats(), (BackgroundExecutorStats{.completed = 3, .worker_threads = 3}));
}

TEST(ThreadedMaintenanceExecutorTest, LongPrefixesKeepTheIndexInTheKernelName) {
  struct Case {
    std::string_view prefix;
    uint64_t index;
    std::string os_name;
  } cases[] = {
      {"morvex-storage-maint-bg", 0, "morvex-storag-0"},
      {"morvex-storage-maint-bg", 12, "morvex-stora-12"},
      {"short", 3, "short-3"},
      {"exactly-13-by", 7, "exactly-13-by-7"},
      {"", 5, "-5"},
  };
  // The kernel name has 15 characters and the suffix comes first: "-0" leaves 13 for the prefix,
  // giving "morvex-storag-0", while "-12" leaves 12, giving "morvex-stora-12". A prefix of 13
  // characters with a one-digit index fits uncut.
  for (const auto& c : cases) EXPECT_EQ(worker_os_thread_name(c.prefix, c.index), c.os_name) << c.prefix;

  auto executor = make_executor("morvex-storage-maint-bg", 2, 4);
  ASSERT_NE(executor, nullptr);
  EXPECT_EQ(count_threads_named("morvex-storag-0"), 1u);
  EXPECT_EQ(count_threads_named("morvex-storag-1"), 1u);
  std::string full_name;
  ASSERT_TRUE(executor->submit(0, [&] { full_name = current_worker_thread_name().value_or(""); }).has_value());
  executor->wait_for_idle();
  // Either worker may take the task. The name kept inside the program is the full one, even though
  // the kernel's copy was shortened.
  EXPECT_THAT(full_name, ::testing::MatchesRegex("morvex-storage-maint-bg-[01]"));
  executor.reset();  // dropping the last handle joins the workers
  EXPECT_EQ(count_threads_named_after_join("morvex-storag-0"), 0u);
  EXPECT_EQ(count_threads_named_after_join("morvex-storag-1"), 0u);
}

// Workers run five nice steps below the thread that made the executor (at
// most 19), so a committing thread is not queued behind them for a core.
TEST(ThreadedMaintenanceExecutorTest, WorkersRunBelowTheirCreatorsPriority) {
  // Linux keeps the nice value per thread, so the query names the calling thread's id rather than
  // the process.
  const auto nice_of_this_thread = [] {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  };
  const int creator = nice_of_this_thread();
  auto executor = make_executor("mvx-nice", 2, 4);
  ASSERT_NE(executor, nullptr);
  // Lies outside the nice range of -20 to 19, so a task that never ran cannot match the expected
  // value.
  std::atomic<int> worker{-100};
  ASSERT_TRUE(executor->submit(0, [&] { worker = nice_of_this_thread(); }).has_value());
  executor->wait_for_idle();
  // A creator at 0 gives workers at 5; a creator at 16 gives 19, since 21 is beyond the highest
  // nice value.
  EXPECT_EQ(worker.load(), std::min(creator + 5, 19));
  // Lowering the workers must leave the creating thread's own priority as it was.
  EXPECT_EQ(nice_of_this_thread(), creator);
}

TEST(ThreadedMaintenanceExecutorTest, ZeroWorkersIsRefused) {
  auto made = BackgroundScheduler::with_thread_name_prefix("mvx-none", 0, 4);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().to_string(), "background maintenance scheduler requires at least one worker thread");
  // The spawn error is built by hand to check its text, since the test does not make a real thread
  // creation fail.
  EXPECT_EQ((BackgroundSchedulerError{BackgroundSchedulerError::Kind::SpawnFailed}.to_string()),
            "failed to spawn background maintenance worker thread");
}

TEST(ThreadedMaintenanceExecutorTest, HigherPriorityFirstThenSubmissionOrder) {
  auto executor = make_executor("mvx-prio", 1, 16);
  auto gate = block_worker(*executor);
  std::vector<std::string> order;  // only the single worker appends
  struct Submission {
    uint8_t priority;
    const char* label;
  } submissions[] = {{3, "p3"}, {7, "p7"}, {5, "p5-a"}, {5, "p5-b"}, {0, "p0"}, {5, "p5-c"}};
  // All six are queued while the worker is blocked, so submission timing cannot affect the
  // outcome. The three tasks of priority 5 keep the order a, b, c even though p0 was submitted
  // between the last two.
  for (const auto& s : submissions) {
    // The label pointer is copied because s is a reference into the loop; the strings themselves
    // are literals and outlive the tasks.
    ASSERT_TRUE(executor->submit(s.priority, [&order, label = s.label] { order.push_back(label); }).has_value());
  }
  // The blocking task is running, not queued, so it is not among the six.
  EXPECT_EQ(executor->stats().queued, 6u);
  gate->open();
  executor->wait_for_idle();
  EXPECT_THAT(order, ElementsAre("p7", "p5-a", "p5-b", "p5-c", "p3", "p0"));
}

TEST(ThreadedMaintenanceExecutorTest, FullQueueRefusesAndDropsTheTaskUnrun) {
  auto executor = make_executor("mvx-cap", 1, 2);
  auto gate = block_worker(*executor);
  std::atomic<int> ran{0};
  ASSERT_TRUE(executor->submit(1, [&] { ++ran; }).has_value());
  ASSERT_TRUE(executor->submit(1, [&] { ++ran; }).has_value());

  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  // The closure takes over the only owning pointer, so watch expires exactly when the closure is
  // destroyed. Its priority of 9 is above that of both queued tasks, which shows that a full queue
  // does not evict lower work to make room.
  auto refused = executor->submit(9, [&ran, held = std::move(sentinel)] { ++ran; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), SubmitRefusal::QueueFull);
  EXPECT_TRUE(watch.expired()) << "a refused closure is destroyed at once";
  EXPECT_EQ(executor->stats().queued, 2u);

  gate->open();
  executor->wait_for_idle();
  EXPECT_EQ(ran.load(), 2);
  // The blocking task counts as well: one plus the two that fitted in the queue.
  EXPECT_EQ(executor->stats().completed, 3u);
}

TEST(ThreadedMaintenanceExecutorTest, RequestShutdownRefusesNewWorkButRunsQueuedWork) {
  auto executor = make_executor("mvx-req", 1, 8);
  auto gate = block_worker(*executor);
  std::atomic<int> ran{0};
  ASSERT_TRUE(executor->submit(1, [&] { ++ran; }).has_value());
  ASSERT_TRUE(executor->submit(1, [&] { ++ran; }).has_value());

  EXPECT_TRUE(executor->request_shutdown());
  EXPECT_FALSE(executor->request_shutdown());
  auto refused = executor->submit(1, [&] { ++ran; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), SubmitRefusal::ShutdownRequested);

  gate->open();
  executor->shutdown(std::nullopt);
  EXPECT_EQ(ran.load(), 2);
  // The blocking task was already running when shutdown was requested, yet it counts as completed
  // after shutdown because the counter goes by when a task ends.
  EXPECT_EQ(executor->stats(), (BackgroundExecutorStats{.completed = 3, .completed_after_shutdown = 3,
                                                        .worker_threads = 1}));
  EXPECT_EQ(count_threads_named_after_join("mvx-req-0"), 0u);
}

TEST(ThreadedMaintenanceExecutorTest, AbnormalEndsAreCaughtCountedAndLogged) {
  EventCapture capture;
  auto executor = make_executor("mvx-panic", 1, 8);
  struct Case {
    BackgroundTask task;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({[] { throw "static text failure"; }, "background maintenance task panicked: static text failure"});
  cases.push_back({[] { throw std::runtime_error("checked failure"); },
                   "background maintenance task panicked: checked failure"});
  cases.push_back({[] { throw 42; }, "background maintenance task panicked: (non-string panic)"});
  std::vector<LoggedEvent> expected;
  // One worker and one shared priority make the tasks run in submission order, so the captured
  // events can be compared as an ordered list.
  for (auto& c : cases) {
    ASSERT_TRUE(executor->submit(1, std::move(c.task)).has_value());
    expected.push_back({EventLevel::Error, c.message});
  }
  std::atomic<bool> survivor_ran{false};
  // Priority 0 puts this behind the failing tasks at 1, so it can run only if the sole worker
  // outlived all three exceptions.
  ASSERT_TRUE(executor->submit(0, [&] { survivor_ran = true; }).has_value());
  executor->wait_for_idle();
  EXPECT_TRUE(survivor_ran.load()) << "the worker carries on after a failure";
  EXPECT_EQ(capture.events(), expected);
  auto stats = executor->stats();
  EXPECT_EQ(stats.panicked, 3u);
  // A task that ends by throwing counts as completed too: three failures plus the survivor.
  EXPECT_EQ(stats.completed, 4u);
  EXPECT_EQ(stats.panicked_after_shutdown, 0u);

  ASSERT_TRUE(executor->request_shutdown());
  executor->shutdown(std::nullopt);
  EXPECT_FALSE(executor->submit(0, [] {}).has_value());
}

TEST(ThreadedMaintenanceExecutorTest, ShutdownTimeoutLeavesALongTaskRunningDetached) {
  auto executor = make_executor("mvx-slow", 1, 8);
  auto gate = block_worker(*executor);
  auto start = std::chrono::steady_clock::now();
  // The worker sits on the gate and cannot finish, so this call has to give up on its timeout
  // instead of joining.
  executor->shutdown(core::Duration::from_millis(250));
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 10 ms of slack under the 250 ms timeout, and the upper bound catches a
  // shutdown that goes on waiting for the blocked task.
  EXPECT_GE(waited, 240ms);
  EXPECT_LT(waited, 900ms);
  EXPECT_EQ(executor->stats().running, 1u) << "the task is still running";
  EXPECT_EQ(count_threads_named("mvx-slow-0"), 1u);

  gate->open();
  // The detached worker ends on its own once it finds the heap empty.
  EXPECT_TRUE(wait_until([&] { return count_threads_named("mvx-slow-0") == 0; }));
  EXPECT_EQ(executor->stats().completed, 1u);
  EXPECT_EQ(executor->stats().running, 0u);
  // A second shutdown finds no handles and returns once quiescent.
  executor->shutdown(std::nullopt);
}

TEST(ThreadedMaintenanceExecutorTest, ShutdownFromInsideATaskRunsTheQueueItself) {
  auto executor = make_executor("mvx-self", 2, 16);
  // These gates fix the order: one worker is parked, the second task starts on the other worker,
  // the queue is filled, and only then does that second task call shutdown. With both workers
  // taken, nobody but the thread inside shutdown can run the three queued tasks.
  Gate other_started, other_release, queue_filled, self_started;
  std::mutex mutex;
  std::vector<std::string> ran_on;
  std::string shutter_thread;
  std::atomic<bool> shutdown_returned{false};

  ASSERT_TRUE(executor->submit(9, [&] {
    other_started.open();
    other_release.wait();
  }).has_value());
  ASSERT_TRUE(other_started.wait_for(5s));
  ASSERT_TRUE(executor->submit(9, [&] {
    shutter_thread = std::string(current_worker_thread_name().value_or(""));
    self_started.open();
    // Shutdown refuses new submissions, so the task must hold back until the three small tasks
    // have been accepted.
    queue_filled.wait();
    executor->shutdown(std::nullopt);
    shutdown_returned = true;
  }).has_value());
  ASSERT_TRUE(self_started.wait_for(5s));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(executor->submit(1, [&] {
      std::lock_guard lock(mutex);
      ran_on.push_back(std::string(current_worker_thread_name().value_or("")));
    }).has_value());
  }
  queue_filled.open();

  // The shutting-down task drains the queue on its own thread, then waits for
  // the other worker's task: its own task is the one allowed to still run.
  ASSERT_TRUE(wait_until([&] { return executor->stats().queued == 0 && executor->stats().completed == 3; }));
  // Both priority 9 tasks are still unfinished at this point, so the three completions seen above
  // are the queued tasks and nothing appends to ran_on any more.
  EXPECT_THAT(ran_on, ElementsAre(shutter_thread, shutter_thread, shutter_thread));
  // Gives a shutdown that wrongly ignores the other worker time to return and be noticed by the
  // next check.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(shutdown_returned.load());
  other_release.open();
  ASSERT_TRUE(wait_until([&] { return shutdown_returned.load(); }));
  ASSERT_TRUE(wait_until([&] { return executor->stats().running == 0; }));
  EXPECT_EQ(executor->stats().completed, 5u);
  executor.reset();
  EXPECT_TRUE(wait_until([&] { return count_threads_named("mvx-self-0") + count_threads_named("mvx-self-1") == 0; }));
}

// Resident bytes of this process, from the kernel's own count.
uint64_t resident_bytes() {
  // The first two fields of statm are the total and the resident size, counted in pages; the
  // result is scaled to bytes. An unreadable file gives 0, which the callers' nonzero checks would
  // not mistake for a measurement.
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// What a flush or compaction leaves behind when it frees what it built on a
// worker: 64 MiB in small blocks with one block in 64 kept, so no freed run
// sits at the end of the heap where freeing alone would give it back. Runs as
// one task; `kept` holds the pinning blocks for the caller to free.
struct FreedOnWorker {
  // Filled by the worker and not locked, so the test may touch it only once the executor is idle.
  // The two sizes are atomic because the test polls them while the task runs.
  std::vector<void*> kept;
  std::atomic<uint64_t> before_free{0};
  std::atomic<uint64_t> after_free{0};
};

void submit_freeing_task(MaintenanceExecutor& executor, FreedOnWorker& state) {
  constexpr size_t kBlock = 8 << 10;
  // 64 MiB in blocks of 8 KiB makes 8192 blocks. Keeping one in 64 leaves 128 of them, or 1 MiB,
  // pinned across the heap.
  constexpr size_t kBlocks = (64 << 20) / kBlock;
  ASSERT_TRUE(executor
                  .submit(1,
                          [&state] {
                            std::vector<void*> all(kBlocks);
                            for (void*& block : all) {
                              block = std::malloc(kBlock);
                              // Writing to each block makes its pages resident; memory that is
                              // allocated but untouched would not show in the measurement.
                              std::memset(block, 0x5a, kBlock);
                            }
                            state.before_free = resident_bytes();
                            for (size_t i = 0; i < kBlocks; ++i) {
                              if (i % 64 == 0) {
                                state.kept.push_back(all[i]);
                              } else {
                                std::free(all[i]);
                              }
                            }
                            // Stored last, so a nonzero value tells the polling test that all
                            // freeing is over and before_free is set.
                            state.after_free = resident_bytes();
                          })
                  .has_value());
}

// Most of the freed pages are the system's again soon after the task: once
// the executor has gone idle, and also while another worker stays busy (a
// long write burst keeps flushes and compactions running back to back, and
// the pages one of them freed must not wait for the burst to end).
TEST(ThreadedMaintenanceExecutorTest, FreedMemoryOfWorkersIsHandedBack) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "only glibc's own allocator keeps freed pages this way";
#endif
  for (const bool other_worker_busy : {false, true}) {
    SCOPED_TRACE(other_worker_busy ? "another worker busy" : "executor idle");
    auto executor = make_executor("mvx-trim", 2, 8);
    ASSERT_NE(executor, nullptr);
    // With two workers, blocking one leaves the other to run the freeing task. A null pointer
    // marks the pass in which the executor may go fully idle.
    std::shared_ptr<Gate> busy = other_worker_busy ? block_worker(*executor) : nullptr;
    FreedOnWorker state;
    submit_freeing_task(*executor, state);
    ASSERT_TRUE(wait_until([&] { return state.after_free.load() != 0; }));
    ASSERT_GT(state.before_free.load(), 0u);
    // Freeing alone hands back next to nothing: the kept blocks pin every run.
    EXPECT_GT(state.after_free.load() + (8 << 20), state.before_free.load());
    // Asks for a drop of more than 32 MiB below the level measured right after freeing, about half
    // of the 63 MiB freed. That tolerates other allocations in the process while still ruling out
    // pages that were merely kept.
    EXPECT_TRUE(wait_until([&] { return resident_bytes() + (32 << 20) < state.after_free.load(); }, 3s))
        << "resident " << resident_bytes() << " after the free " << state.after_free.load();
    if (busy) {
      EXPECT_EQ(executor->stats().running, 1u) << "the other worker was still busy when the pages went back";
      busy->open();
    }
    // The task works on state by reference and fills kept, so it has to be over before the blocks
    // are freed and state leaves scope.
    executor->wait_for_idle();
    for (void* block : state.kept) std::free(block);
    executor->shutdown(std::nullopt);
  }
}

TEST(ThreadedMaintenanceExecutorTest, WaitForProgress) {
  auto executor = make_executor("mvx-prog", 1, 8);
  EXPECT_TRUE(executor->wait_for_progress(0, core::Duration::zero())) << "idle counts as progress";

  auto gate = block_worker(*executor);
  auto start = std::chrono::steady_clock::now();
  // The blocked task keeps the executor busy with no completions, so only the timeout can end this
  // wait.
  EXPECT_FALSE(executor->wait_for_progress(0, core::Duration::from_millis(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

  // Opens the gate from a second thread, because the test thread is about to block in a wait whose
  // timeout will not expire in practice.
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate->open();
  });
  EXPECT_TRUE(executor->wait_for_progress(0, core::Duration::max())) << "an unrepresentable timeout still waits";
  opener.join();
  EXPECT_EQ(executor->stats().completed, 1u);
}

}  // namespace
}  // namespace morvex::storage::lifecycle
