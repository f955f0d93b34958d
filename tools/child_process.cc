/*
 * Starts child processes over pipes and sees that each one is waited for. Both public entry points
 * go through spawn, which hands back a pid and pipe ends that the caller must close and reap. One
 * reads the output until it ends, then judges the exit status; the other reads up to the first
 * newline and keeps the child running. From then on the handle's open input pipe is what keeps the
 * server alive, and closing it is the request to stop.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace morvex::tools {

namespace {

constexpr auto kFirstLineWait = std::chrono::seconds(60);
constexpr auto kStopWait = std::chrono::seconds(5);

struct Spawned {
  pid_t pid = -1;
  int input = -1;   // write end of the child's standard input, or -1
  int output = -1;  // read end of the child's standard output
};

// Resets the descriptor to -1, so a second call does nothing and cannot close a number reused
// elsewhere.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& word : argv) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The child gets the pipes as its standard input and output; its standard
// error stays the tool's, so a fake's complaint reaches the one reading ours.
Result<Spawned, std::string> spawn(const std::vector<std::string>& argv, bool with_input) {
  int out_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of children started later. A second server that inherited the
  // first one's input write end would keep that input open after it is closed here. The dup2
  // copies in the child lose the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || (with_input && ::pipe2(in_pipe, O_CLOEXEC) != 0)) {
    // Taken before the closes below, which may change errno.
    const std::string why = std::strerror(errno);
    for (int fd : {out_pipe[0], out_pipe[1], in_pipe[0], in_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return std::unexpected("no pipe for " + joined(argv) + ": " + why);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  if (with_input) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  pid_t pid = -1;
  // Takes words[0] as a path, without a PATH search, so argv must not be empty. It returns the
  // error number instead of setting errno.
  const int failed = ::posix_spawn(&pid, words[0], &actions, nullptr, words.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  // The parent drops its copies of the child's ends; while it held the output's write end, reading
  // could never reach end of file.
  if (with_input) ::close(in_pipe[0]);
  if (failed != 0) {
    ::close(out_pipe[0]);
    if (with_input) ::close(in_pipe[1]);
    return std::unexpected("cannot run " + joined(argv) + ": " + std::strerror(failed));
  }
  return Spawned{pid, with_input ? in_pipe[1] : -1, out_pipe[0]};
}

// Waits for the child to end for at most `limit`; kills it after that.
int reap(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    // With -1 as status, WIFEXITED is false, so run_to_end reports a failure.
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<std::string, std::string> run_to_end(const std::vector<std::string>& argv) {
  MORVEX_ASSIGN_OR_RETURN(Spawned child, spawn(argv, false));
  std::string output;
  char buffer[4096];
  while (true) {
    // Drained before the wait, since a child blocked on a full pipe could not exit.
    const ssize_t got = ::read(child.output, buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close_fd(child.output);
  const int status = reap(child.pid, std::chrono::minutes(2));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(joined(argv) + " failed");
  return output;
}

Result<ChildServer, std::string> ChildServer::start(const std::vector<std::string>& argv) {
  MORVEX_ASSIGN_OR_RETURN(Spawned child, spawn(argv, true));
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + kFirstLineWait;
  bool ended = false;
  while (!ended && line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{child.output, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check decides.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(child.output, buffer, sizeof buffer);
    if (got > 0) {
      line.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ended = true;
    }
  }
  // The server writes nothing after its URL, so its output is closed here.
  close_fd(child.output);
  const size_t end = line.find('\n');
  if (end == std::string::npos) {
    // Closed before the wait, so a server still running sees its input end and can exit by itself.
    close_fd(child.input);
    (void)reap(child.pid, kStopWait);
    return std::unexpected(joined(argv) + " printed no URL");
  }
  // Drops the newline and whatever arrived after it: "abc\nde" has end 3 and becomes "abc".
  line.resize(end);
  return ChildServer(child.pid, child.input, std::move(line));
}

ChildServer::ChildServer(ChildServer&& other) noexcept
    : pid_(other.pid_), input_(other.input_), first_line_(std::move(other.first_line_)) {
  // The moved-from handle must own nothing, or its destructor would stop the server the new handle
  // holds.
  other.pid_ = -1;
  other.input_ = -1;
}

ChildServer::~ChildServer() {
  close_fd(input_);
  if (pid_ > 0) (void)reap(pid_, kStopWait);
}

}  // namespace morvex::tools
