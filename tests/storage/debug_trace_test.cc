#include "storage/debug_trace.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/self_exec.h"

namespace morvex::storage::debug_trace {
namespace {

// The switch is decided once per process, so each scenario runs in a fresh
// process: this test binary re-executed with a filter selecting one of the
// child tests below, with the environment the scenario needs.
constexpr const char* kChildVariable = "MORVEX_DEBUG_TRACE_CHILD";

struct ChildRun {
  int exit_code = -1;
  std::string stderr_text;
};

ChildRun run_child(const char* test_name, const char* trace_value) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::setenv(kChildVariable, "1", 1);
    if (trace_value) {
      ::setenv(kTraceVariable, trace_value, 1);
    } else {
      ::unsetenv(kTraceVariable);
    }
    morvex::testing::exec_self_with_filter(std::string("DebugTraceChild.") + test_name);
  }
  ::close(pipe_fds[1]);
  ChildRun run;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.stderr_text.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool in_child() { return std::getenv(kChildVariable) != nullptr; }

// --- child scenarios: skipped when the suite runs normally ---

TEST(DebugTraceChild, WriteTwoLines) {
  if (!in_child()) GTEST_SKIP();
  trace("first line");
  trace("second");
}

TEST(DebugTraceChild, SwitchIgnoresLaterEnvironment) {
  if (!in_child()) GTEST_SKIP();
  const bool first = enabled();
  if (first) {
    ::unsetenv(kTraceVariable);
  } else {
    ::setenv(kTraceVariable, "1", 1);
  }
  EXPECT_EQ(enabled(), first);
  // Concurrent first readers of the clock agree with later single readers.
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { (void)enabled(); (void)elapsed_ms(); });
  threads.clear();
  EXPECT_EQ(enabled(), first);
}

// --- the scenarios ---

TEST(DebugTraceTest, UnsetMeansNoLines) {
  const ChildRun run = run_child("WriteTwoLines", nullptr);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.stderr_text, "");
}

TEST(DebugTraceTest, AnyValueSwitchesTracingOn) {
  for (const char* value : {"", "0", "1", "off"}) {
    SCOPED_TRACE(value);
    const ChildRun run = run_child("WriteTwoLines", value);
    EXPECT_EQ(run.exit_code, 0);
    // The first line of a process shows t=0.
    EXPECT_TRUE(std::regex_match(run.stderr_text, std::regex("WT t=0 first line\nWT t=[0-9]+ second\n")))
        << run.stderr_text;
  }
}

TEST(DebugTraceTest, SwitchIsDecidedOnce) {
  EXPECT_EQ(run_child("SwitchIgnoresLaterEnvironment", nullptr).exit_code, 0);
  EXPECT_EQ(run_child("SwitchIgnoresLaterEnvironment", "x").exit_code, 0);
}

TEST(DebugTraceTest, LineFormat) {
  EXPECT_EQ(format_line(0, "open db"), "WT t=0 open db\n");
  EXPECT_EQ(format_line(UINT64_MAX, ""), "WT t=18446744073709551615 \n");
}

TEST(DebugTraceTest, ElapsedIsMonotonic) {
  const uint64_t a = elapsed_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint64_t b = elapsed_ms();
  EXPECT_GE(b, a + 5);
}

}  // namespace
}  // namespace morvex::storage::debug_trace
