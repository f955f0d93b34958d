// How much memory the host offers the database, for deriving a memory budget
// when none was configured. The answer comes from an operator override in the
// environment, else from /proc/meminfo and the control group's limit files.
// The sources are injectable so that every rule can be checked against files a
// test writes, without depending on the machine that runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvex::storage {

// What the probe found; either field may be absent. Callers take the smaller
// of the two when both are present.
struct HostMemoryProbe {
  std::optional<uint64_t> host_bytes;
  std::optional<uint64_t> cgroup_limit_bytes;

  bool operator==(const HostMemoryProbe&) const = default;
};

std::string debug_string(const HostMemoryProbe& probe);

namespace host_memory {

inline constexpr const char* kOverrideVariable = "MORVEX_HOST_MEMORY_BYTES";
inline constexpr const char* kMeminfoPath = "/proc/meminfo";
inline constexpr const char* kCgroupV2LimitPath = "/sys/fs/cgroup/memory.max";
inline constexpr const char* kCgroupV1LimitPath = "/sys/fs/cgroup/memory/memory.limit_in_bytes";

// Control-group limit files report "no limit" as a huge page-aligned number;
// anything at or above this bound is treated as unlimited.
inline constexpr uint64_t kCgroupUnlimitedBound = 0x7ffffffffffff000ULL;
// Largest kB figure whose byte count still fits comfortably (2^54 - 1).
inline constexpr uint64_t kMaxMeminfoKib = (uint64_t{1} << 54) - 1;

// Where the probe looks. `override_value` is the raw value of the override
// variable (absent when unset); the paths name the three host files.
struct ProbeSources {
  std::optional<std::string> override_value;
  std::string meminfo_path;
  std::string cgroup_v2_path;
  std::string cgroup_v1_path;

  // The real environment and host files, read at the time of the call.
  static ProbeSources from_host();
};

// Reads the real environment and host files; never fails, caches nothing.
HostMemoryProbe probe();

// The same rules over explicit sources. Safe from any thread.
HostMemoryProbe probe(const ProbeSources& sources);

// A decimal u64 as the override and the limit files write it: digits only,
// optionally after one '+', no overflow. No trimming.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

// The bytes one MemAvailable line yields, or nothing when the line does not
// count or its number or unit is refused.
std::optional<uint64_t> parse_meminfo_available(std::string_view line);

// The limit one control-group limit file's text gives, or nothing.
std::optional<uint64_t> parse_cgroup_limit(std::string_view text);

// Removes leading and trailing white space (ASCII and the Unicode white space
// characters) from valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

}  // namespace host_memory
}  // namespace morvex::storage
