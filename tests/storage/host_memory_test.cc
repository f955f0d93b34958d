/*
 * Drives the memory probe against fake source files and an optional override value. A usable
 * override settles the result alone; otherwise the host bytes come from the meminfo text and the
 * limit from the cgroup v2 file, with the v1 file as fallback. Tests build a Host, chain its
 * setters to create just the sources they need, then compare the whole probe result. The last
 * tests cover the number parser, the trimming and the real host sources.
 */
#include "storage/host_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fixtures/file_util.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::storage::host_memory {
namespace {

using morvex::testing::ScopedTempDir;
using morvex::testing::write_file;

// Sources pointing at files under a temp dir; a file is only created when a
// test gives it content, so the others read as missing.
struct Host {
  // Owns the directory that the paths below point into, so the files are usable only while this
  // Host lives.
  ScopedTempDir dir;
  ProbeSources sources;

  // Sets paths only. The override stays unset until env() is called, and no file is created here.
  Host() {
    sources.meminfo_path = (dir / "meminfo").string();
    sources.cgroup_v2_path = (dir / "memory.max").string();
    sources.cgroup_v1_path = (dir / "memory" / "memory.limit_in_bytes").string();
  }
  // Writing again replaces the earlier text, which lets one Host be probed twice with different
  // content. Returning *this allows the calls to be chained.
  Host& meminfo(std::string_view text) { write_file(sources.meminfo_path, text); return *this; }
  Host& v2(std::string_view text) { write_file(sources.cgroup_v2_path, text); return *this; }
  Host& v1(std::string_view text) { write_file(sources.cgroup_v1_path, text); return *this; }
  Host& env(std::string_view text) { sources.override_value = std::string(text); return *this; }
};

constexpr uint64_t kGiB = 1073741824;

TEST(HostMemoryProbeTest, ValidOverrideWinsWithoutReadingFiles) {
  // White space around the number and one leading plus sign are accepted, including a trailing
  // multi-byte UTF-8 space. The limit is expected empty although the v2 file says 1000, which
  // shows that the files had no influence.
  for (const char* value : {"1073741824", "  1073741824 \n", "+1073741824", "\t+1073741824\xe3\x80\x80"}) {
    SCOPED_TRACE(value);
    Host host;
    host.meminfo("MemAvailable: 4 kB\n").v2("1000\n").v1("2000\n").env(value);
    EXPECT_EQ(probe(host.sources), (HostMemoryProbe{kGiB, std::nullopt}));
  }
}

TEST(HostMemoryProbeTest, InvalidOverrideIsIgnoredAndFilesAreRead) {
  // The last decimal value is 2^64, one more than fits. The final literal is split in two because
  // a hex escape takes in every hex digit that follows it, so the 5 would otherwise become part of
  // the escape.
  for (const std::string& value : std::vector<std::string>{"1GiB", "-5", "+", "", "  ", "++5", "1_000", "1 000", "18446744073709551616",
                            std::string("\xff" "5", 2)}) {
    SCOPED_TRACE(value);
    Host host;
    host.meminfo("MemTotal: 8 kB\nMemAvailable: 4 kB\n").v2("1000\n").env(value);
    // 4 kB becomes 4 * 1024 = 4096, while the cgroup value is already in bytes and stays 1000.
    EXPECT_EQ(probe(host.sources), (HostMemoryProbe{4096, 1000}));
  }
}

TEST(HostMemoryProbeTest, OverrideAcceptsTheLargestU64) {
  Host host;
  host.env("18446744073709551615");
  EXPECT_EQ(probe(host.sources).host_bytes, UINT64_MAX);
}

TEST(HostMemoryProbeTest, MeminfoLines) {
  // A value with unit kB or with no unit is multiplied by 1024, so 2048 gives 2097152; B is taken
  // as it is, and MB or GB is refused. The largest kB value that fits is 18014398509481983, since
  // one more times 1024 is exactly 2^64 and yields no value instead of wrapping.
  struct Case {
    const char* meminfo;
    std::optional<uint64_t> host_bytes;
  } cases[] = {
      {"MemAvailable:    2048 kB\n", 2097152},
      {"MemAvailable: 2048\n", 2097152},
      {"MemAvailable: 2048 B\n", 2048},
      {"MemAvailable: 2048 MB\n", std::nullopt},
      {"MemTotal: 2048 kB\n", std::nullopt},
      {"MemAvailable:2048 kB", 2097152},            // no space after the colon, no final line feed
      {"MemAvailable: 2048 kB extra words\n", 2097152},
      {" MemAvailable: 2048 kB\n", std::nullopt},    // first 13 bytes must be the label
      {"memavailable: 2048 kB\n", std::nullopt},
      {"MemAvailable:\n", std::nullopt},
      {"MemAvailable: +7 B\n", 7},
      {"MemAvailable: 18014398509481983 kB\n", 18014398509481983ULL * 1024},
      {"MemAvailable: 18014398509481984 kB\n", std::nullopt},
      {"MemAvailable: 18446744073709551615 B\n", UINT64_MAX},
      {"MemAvailable: 2048 kB\r\n", 2097152},
      // A refused line is skipped and the scan goes on; the first good line wins.
      {"MemTotal: 9 kB\nMemAvailable: 12 GB\nMemAvailable: x kB\nMemAvailable: 3 kB\nMemAvailable: 5 kB\n", 3072},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meminfo);
    // A new Host for each row keeps one row's file from being read by the next.
    Host host;
    host.meminfo(c.meminfo);
    EXPECT_EQ(probe(host.sources), (HostMemoryProbe{c.host_bytes, std::nullopt}));
  }
}

TEST(HostMemoryProbeTest, UnreadableOrNonTextMeminfoGivesNoHostBytes) {
  Host missing;
  EXPECT_EQ(probe(missing.sources), HostMemoryProbe{});

  Host not_text;
  // The first line alone would be accepted, so this shows that one invalid byte anywhere rejects
  // the whole file.
  not_text.meminfo("MemAvailable: 2048 kB\n\xff\n");
  EXPECT_EQ(probe(not_text.sources).host_bytes, std::nullopt);

  Host directory;
  // The path exists here but is a directory, a different failure from a missing file with the same
  // outcome.
  std::filesystem::create_directories(directory.sources.meminfo_path);
  EXPECT_EQ(probe(directory.sources).host_bytes, std::nullopt);
}

TEST(HostMemoryProbeTest, CgroupLimits) {
  // The v1 file is consulted when v2 is missing, unlimited, unparsable or not text. A v2 value of
  // 0 does parse, so it ends the search and the 5 in v1 is not used. The bound 9223372036854771712
  // is 2^63 - 4096: that value and above mean no limit, one byte less is a real limit.
  struct Case {
    std::optional<std::string> v2;
    std::optional<std::string> v1;
    std::optional<uint64_t> limit;
  } cases[] = {
      {"536870912\n", "1000\n", 536870912},              // v2 wins, v1 not consulted
      {"max\n", "1000\n", 1000},                          // v2 unlimited: v1 read
      {"max\n", "9223372036854771712\n", std::nullopt},   // v1 at the bound: no limit
      {"max\n", "9223372036854771711\n", 9223372036854771711ULL},
      {"9223372036854771712", std::nullopt, std::nullopt},
      {"9223372036854771711", std::nullopt, 9223372036854771711ULL},
      {std::nullopt, "  +4096 \n", 4096},                 // v2 file missing
      {"garbage", "4096", 4096},
      {"-1\n", std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"0\n", "5", 0},                                    // zero is a limit, however odd
      {std::string("\xff\n", 2), "77", 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v2.value_or("<none>") + " / " + c.v1.value_or("<none>"));
    Host host;
    // A row without text leaves the file missing, which is not the same input as an empty file.
    if (c.v2) host.v2(*c.v2);
    if (c.v1) host.v1(*c.v1);
    EXPECT_EQ(probe(host.sources), (HostMemoryProbe{std::nullopt, c.limit}));
  }
}

TEST(HostMemoryProbeTest, BothFieldsTogetherAndNothingIsCached) {
  Host host;
  host.meminfo("MemAvailable: 10 kB\n").v2("20480\n");
  EXPECT_EQ(probe(host.sources), (HostMemoryProbe{10240, 20480}));
  // Both files change between two probes of the same sources, so a remembered value would show.
  // With v2 now unlimited and no v1 file, the limit disappears.
  host.meminfo("MemAvailable: 11 kB\n").v2("max\n");
  EXPECT_EQ(probe(host.sources), (HostMemoryProbe{11264, std::nullopt}));
}

// Leading zeros are plain decimal, not octal. The parser does no trimming, so " 1" and "1 " fail
// here; callers that accept padding have to trim first.
TEST(HostMemoryProbeTest, ParseDecimal) {
  EXPECT_EQ(parse_decimal_u64("0"), 0u);
  EXPECT_EQ(parse_decimal_u64("+0"), 0u);
  EXPECT_EQ(parse_decimal_u64("007"), 7u);
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-0", "18446744073709551616", "99999999999999999999", " 1", "1 ", "0x10", "1e3"}) {
    EXPECT_EQ(parse_decimal_u64(bad), std::nullopt) << bad;
  }
}

TEST(HostMemoryProbeTest, TrimRemovesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("\xc2\xa0\t 12 \xe2\x80\xa9\n"), "12");
  EXPECT_EQ(trim_white_space("1 2"), "1 2");
  EXPECT_EQ(trim_white_space(" \n"), "");
  // Not white space: U+00A9 and U+2030 share lead bytes with white space characters.
  EXPECT_EQ(trim_white_space("\xc2\xa9" "1"), "\xc2\xa9" "1");
  EXPECT_EQ(trim_white_space("1\xe2\x80\xb0"), "1\xe2\x80\xb0");
}

TEST(HostMemoryProbeTest, HostSourcesReadTheEnvironmentOnEveryCall) {
  const char* saved = std::getenv(kOverrideVariable);
  // Copied into a string before setenv, because the pointer from getenv may no longer be valid
  // once the environment changes.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv(kOverrideVariable, " 123 ", 1);
  // The value is kept as found, spaces included; trimming happens later, inside probe.
  EXPECT_EQ(ProbeSources::from_host().override_value, " 123 ");
  EXPECT_EQ(probe(), (HostMemoryProbe{123, std::nullopt}));
  ::unsetenv(kOverrideVariable);
  const ProbeSources host = ProbeSources::from_host();
  EXPECT_EQ(host.override_value, std::nullopt);
  EXPECT_EQ(host.meminfo_path, "/proc/meminfo");
  EXPECT_EQ(host.cgroup_v2_path, "/sys/fs/cgroup/memory.max");
  EXPECT_EQ(host.cgroup_v1_path, "/sys/fs/cgroup/memory/memory.limit_in_bytes");
  // If the variable was not set at the start, the unsetenv above has already put things back.
  if (restore) ::setenv(kOverrideVariable, restore->c_str(), 1);
}

}  // namespace
}  // namespace morvex::storage::host_memory
