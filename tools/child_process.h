// Programs the reference tool runs beside itself: the bundle writer, run to
// its end with its standard output kept, and the loopback fakes (the test
// suite's hub and cloud provider), each a server that prints its URL on its
// first line and serves until its standard input closes. A server is stopped
// and waited for when its handle goes, and killed if it does not end within
// a few seconds, so no run of the tool leaves one behind.
//
// API:
//   run_to_end(argv)                 the program's standard output, or why it failed
//   ChildServer::start(argv)         the running server with its first line, or why it did not start
//   server.first_line()              what it printed first (its URL)
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/result.h"

namespace morvex::tools {

Result<std::string, std::string> run_to_end(const std::vector<std::string>& argv);

class ChildServer {
 public:
  static Result<ChildServer, std::string> start(const std::vector<std::string>& argv);

  ChildServer(ChildServer&& other) noexcept;
  ChildServer& operator=(ChildServer&&) = delete;
  ChildServer(const ChildServer&) = delete;
  ~ChildServer();

  const std::string& first_line() const { return first_line_; }

 private:
  ChildServer(pid_t pid, int input, std::string first_line)
      : pid_(pid), input_(input), first_line_(std::move(first_line)) {}

  pid_t pid_ = -1;
  int input_ = -1;  // the write end of the server's standard input
  std::string first_line_;
};

}  // namespace morvex::tools
