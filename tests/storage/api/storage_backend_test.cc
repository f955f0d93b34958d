/*
 * Checks two things about opening storage on a directory: which contents are refused as an older
 * layout, and what backend a StorageBackend description turns into. The layout tests build small
 * directories on disk and look at the result of reject_pre_v1_layout. The backend tests write
 * through the resulting handle and confirm by another route, the original pointer, the file on
 * disk or a copied handle, that the bytes arrived.
 */
#include "storage/api/storage_backend.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/backend/local_fs_backend.h"

namespace morvex::storage::api {
namespace {

using morvex::testing::object_name;
using morvex::testing::ScopedTempDir;

// The temporary stream closes at the end of the statement, so the file is on disk before the
// caller goes on. The parent directory must already exist.
void write_file(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

TEST(RejectPreV1LayoutTest, RefusesOnlyRegularFilesOfTheOlderLayout) {
  for (const char* file_name : {"morvex.toml", "MANIFEST"}) {
    // A new directory for each name shows that either file alone is enough for a refusal.
    ScopedTempDir dir;
    write_file(dir / file_name);
    auto result = reject_pre_v1_layout(dir.path());
    ASSERT_FALSE(result.has_value()) << file_name;
    EXPECT_EQ(result.error().kind(), StorageApiError::Kind::IncompatibleLayout);
    EXPECT_EQ(result.error().to_string(), "incompatible storage layout: directory holds a pre-V1 database layout");
  }
}

TEST(RejectPreV1LayoutTest, AcceptsEverythingElse) {
  ScopedTempDir dir;
  EXPECT_TRUE(reject_pre_v1_layout(dir.path()).has_value());  // empty
  EXPECT_TRUE(reject_pre_v1_layout(dir / "missing").has_value());
  // A directory of the name is not the older layout, nor are look-alike names.
  std::filesystem::create_directory(dir / "MANIFEST");
  write_file(dir / "manifest");
  write_file(dir / "morvex.toml.bak");
  std::filesystem::create_directory(dir / "nested");
  // The real marker name one level down is accepted, so only the top level of the directory
  // counts.
  write_file(dir / "nested" / "morvex.toml");
  EXPECT_TRUE(reject_pre_v1_layout(dir.path()).has_value());
}

TEST(StorageBackendTest, MemoryDescriptionSharesTheGivenBackend) {
  auto memory = std::make_shared<backend::MemoryBackend>();
  backend::BackendHandle handle = StorageBackend::memory(memory).into_backend_handle();
  // The handle shares ownership of the backend, and the address check below rules out a copy.
  EXPECT_FALSE(handle.is_borrowed());
  EXPECT_EQ(&handle.backend(), memory.get());
  const std::vector<uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(handle.write_object(object_name("meta/a"), bytes).has_value());
  auto read = memory->read_object(object_name("meta/a"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, bytes);
}

TEST(StorageBackendTest, LocalPathDescriptionIsRootedAtTheDirectory) {
  ScopedTempDir dir;
  backend::BackendHandle handle = StorageBackend::local_path(dir.path().string()).into_backend_handle();
  auto* local = dynamic_cast<const backend::LocalFsBackend*>(&handle.backend());
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->root(), dir.path().string());
  const std::vector<uint8_t> bytes = {7, 8};
  ASSERT_TRUE(handle.write_object(object_name("meta/b"), bytes).has_value());
  // The object name becomes a path under the root, with a suffix on its last part: meta/b is
  // stored as meta/b.object@.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "meta" / "b.object@"));
  // A copy of the handle reaches the same backend.
  backend::BackendHandle copy = handle;
  auto read = copy.read_object(object_name("meta/b"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, bytes);
}

}  // namespace
}  // namespace morvex::storage::api
