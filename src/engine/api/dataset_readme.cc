#include "engine/api/dataset_readme.h"

#include <fstream>
#include <system_error>

namespace morvex::engine::api {

namespace {

// The two places the text points to are this system's own: no install page
// or documentation site exists, so they name what a user of this build has.
constexpr std::string_view kReadme =
    "# MorvexDB database\n"
    "\n"
    "This directory is a MorvexDB database — an embedded, branchable store\n"
    "(git-like semantics: branches, time travel) holding KV, JSON, events,\n"
    "vectors, and graphs in one place.\n"
    "\n"
    "**Do not read or modify the files in this directory directly.** Rows are\n"
    "spread across the write-ahead log, snapshots, and tables under MVCC with\n"
    "branches and tombstones — reading the files yields incomplete or wrong\n"
    "data, and writing to them can corrupt the database. A `morvex.sock` here\n"
    "means a live process is serving this database right now.\n"
    "\n"
    "Use the `morvex` CLI instead (none in this build: the `_morvexdb` module):\n"
    "\n"
    "    morvex . describe     # what's inside: branches, spaces, counts\n"
    "    morvex . kv list      # keys — also: json list, event types,\n"
    "                          #   vector collection list, graph list\n"
    "    morvex .              # interactive session\n"
    "\n"
    "For AI agents:\n"
    "\n"
    "    morvex . mcp serve    # MCP server over this database\n"
    "    morvex agents guide   # the full surface, written for agents\n"
    "\n"
    "Docs: docs/ of the Morvex sources · Python: pip install morvexdb\n";

}  // namespace

std::string_view dataset_readme_text() { return kReadme; }

void ensure_dataset_readme(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kDatasetReadmeName;
  std::error_code error;
  // The link itself, not its target: a dangling link is left alone too.
  auto status = std::filesystem::symlink_status(path, error);
  if (!error && status.type() != std::filesystem::file_type::not_found) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out.write(kReadme.data(), static_cast<std::streamsize>(kReadme.size()));
}

}  // namespace morvex::engine::api
