/*
 * Checks where the server's socket is placed for a database directory and how a client finds it
 * again. Binding keeps the socket in the directory while its path is short enough; otherwise it
 * moves to a hashed name under a runtime base and reports a pointer file path. Connecting goes the
 * other way, looking in the directory first and then following the pointer file. The fixture gives
 * each test a temporary tree and points XDG_RUNTIME_DIR into it, and the tests then change the
 * process environment to reach the fallbacks.
 */
#include "executor/ipc/socket_location.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/fnv1a.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::executor::ipc {
namespace {

namespace fs = std::filesystem;

// A directory whose canonical path is exactly `length` bytes long.
fs::path socket_directory_of_length(const fs::path& root, size_t length) {
  // The length is measured on the canonical path, so a symbolic link in the temporary root cannot
  // shift the result.
  const fs::path canonical_root = fs::canonical(root);
  // The extra byte is the separator. With a root of 20 bytes and a length of 87, base is 21 and
  // the name gets 66 letters. The length must exceed base, or the unsigned subtraction below
  // wraps.
  const size_t base = canonical_root.native().size() + 1;
  fs::path dir = canonical_root / std::string(length - base, 'd');
  fs::create_directories(dir);
  return dir;
}

// The temporary stream closes at the end of the statement, so the text is on disk when the
// function returns. Empty text still creates the file.
void write_pointer_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class SocketLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = temp_ / "runtime";
    fs::create_directories(runtime_);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  // Runs before the members are destroyed, so the variable does not outlive the directory it
  // names.
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  morvex::testing::ScopedTempDir temp_;
  fs::path runtime_;
};

TEST_F(SocketLocationTest, PathsOfAHundredBytesOrMoreMoveUnderTheRuntimeDirectory) {
  // 87 bytes, a separator and the 11 of "morvex.sock" make 99, the longest path kept in place. One
  // more byte in the directory makes 100 and moves the socket.
  const fs::path kept = socket_directory_of_length(temp_.path(), 87);
  const SocketBinding in_place = resolve_binding(kept);
  EXPECT_EQ(in_place.socket_path, kept / "morvex.sock");
  EXPECT_EQ(in_place.socket_path.native().size(), 99u);
  EXPECT_FALSE(in_place.pointer_path.has_value());

  const fs::path moved = socket_directory_of_length(temp_.path(), 88);
  const SocketBinding relocated = resolve_binding(moved);
  EXPECT_EQ(relocated.socket_path, runtime_ / "morvex" / relocated_socket_name(moved.native()));
  EXPECT_EQ(relocated.pointer_path, moved / "morvex.sock.path");

  // A relative path with `..` and a symbolic link name the same directory.
  fs::create_directory_symlink(moved, temp_ / "link");
  // The link's own path is shorter than its target's, yet it gives the same relocated socket: both
  // the length and the hash are taken from the resolved path.
  EXPECT_EQ(resolve_binding(temp_ / "link").socket_path, relocated.socket_path);
  EXPECT_EQ(resolve_binding(moved / ".." / moved.filename()).socket_path, relocated.socket_path);
}

TEST_F(SocketLocationTest, RuntimeBaseFallsBackToTemporaryDirectoryAndUser) {
  const fs::path moved = socket_directory_of_length(temp_.path(), 120);
  ::unsetenv("XDG_RUNTIME_DIR");
  const char* user = ::getenv("USER");
  // The name is copied because changing the environment can invalidate the pointer from getenv.
  // Later the pointer serves just as a test for whether USER was set.
  const std::string saved_user = user ? user : "";
  ::setenv("TMPDIR", "/var/tmpx", 1);
  ::unsetenv("USER");
  // Comparing the parent leaves out the hashed file name and checks the base alone. Without USER,
  // the word "default" takes its place.
  EXPECT_EQ(resolve_binding(moved).socket_path.parent_path(), fs::path("/var/tmpx/morvex-default/morvex"));
  ::setenv("USER", "alice", 1);
  EXPECT_EQ(resolve_binding(moved).socket_path.parent_path(), fs::path("/var/tmpx/morvex-alice/morvex"));
  // XDG_RUNTIME_DIR wins whatever its value, even empty.
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(resolve_binding(moved).socket_path.parent_path(), fs::path("morvex"));
  ::unsetenv("TMPDIR");
  if (user) ::setenv("USER", saved_user.c_str(), 1); else ::unsetenv("USER");
}

TEST(SocketLocationName, IsSixteenLowercaseHexDigitsOfTheFnv1aHash) {
  // Hashing no bytes leaves the FNV-1a offset basis unchanged, so this name shows that basis
  // directly.
  EXPECT_EQ(relocated_socket_name(""), "cbf29ce484222325.sock");
  EXPECT_EQ(relocated_socket_name("a"), "af63dc4c8601ec8c.sock");
  // Find an input whose hash is below 2^60 to see the leading zero kept.
  for (int i = 0;; ++i) {
    const std::string input = "/db/" + std::to_string(i);
    // The top four bits are the first hex digit. About one input in sixteen has them all zero, so
    // the search ends after a few tries.
    if (core::fnv1a64(input) >> 60 != 0) continue;
    EXPECT_EQ(relocated_socket_name(input).substr(0, 1), "0");
    EXPECT_EQ(relocated_socket_name(input).size(), 21u);
    break;
  }
}

TEST_F(SocketLocationTest, ConnectPrefersTheInDirectorySocketThenAPointerFile) {
  const fs::path db = temp_ / "db";
  fs::create_directories(db);
  EXPECT_FALSE(resolve_connect(db).has_value());

  const fs::path target = temp_ / "elsewhere.sock";
  // An empty ordinary file is enough as a target: the lookup accepts a path that exists without
  // testing that it is a socket.
  write_pointer_text(target, "");
  struct Case {
    std::string pointer;
    bool found;
  };
  // Trailing whitespace after the path is ignored. An empty pointer, a target that does not exist
  // and bytes that are not UTF-8 each count as no socket found, not as an error.
  const Case cases[] = {
      {target.native(), true},
      {target.native() + "\n  ", true},
      {"", false},
      {(temp_ / "gone.sock").native(), false},
      {std::string("\xff\xfe", 2), false},
  };
  for (const auto& c : cases) {
    write_pointer_text(db / "morvex.sock.path", c.pointer);
    const auto found = resolve_connect(db);
    EXPECT_EQ(found.has_value(), c.found) << c.pointer;
    if (c.found) { EXPECT_EQ(*found, target); }
  }
  // Whatever lies at morvex.sock wins over the pointer file.
  write_pointer_text(db / "morvex.sock", "not a socket");
  EXPECT_EQ(resolve_connect(db), fs::canonical(db) / "morvex.sock");
}

}  // namespace
}  // namespace morvex::executor::ipc
