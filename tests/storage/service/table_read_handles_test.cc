// Reads of stored tables through held read handles: more tables than handles
// read in a seeded order against their models, a table whose object goes away
// while its handle is held, injected read faults, and no descriptor left open
// once the handles go.
#include "storage/service/table_read_handles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "fixtures/fault_backend.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/table_build.h"
#include "fixtures/table_model.h"
#include "storage/backend/backend_handle.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/service/table_object_byte_source.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::service {
namespace table_read_handles_test {

size_t open_descriptor_count() {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

struct StoredTable {
  ObjectName object;
  table::TableIdentity identity;
  morvex::test::TableModel model;
  uint64_t byte_count = 0;
};

// Builds `count` small tables (several blocks each, deletion markers and
// versions of one key across blocks from the model) and stores them.
std::vector<StoredTable> store_tables(const backend::Backend& backend, size_t count) {
  std::vector<StoredTable> tables;
  for (size_t i = 0; i < count; ++i) {
    const std::string id = "t" + std::to_string(i);
    morvex::test::TestTableOptions options;
    options.rows_per_block = 3;
    options.filter_bits_per_key = 10;
    StoredTable t{ObjectName::create("tables/b/l0/" + id).value(), table::TableIdentity::create(id).value(),
                  morvex::test::random_table_model(static_cast<uint32_t>(100 + i), 12 + i), 0};
    auto artifact = morvex::test::build_test_table(t.identity, morvex::test::table_rows_of(t.model.rows), options);
    EXPECT_TRUE(backend.write_object(t.object, artifact.bytes).has_value());
    t.byte_count = artifact.bytes.size();
    tables.push_back(std::move(t));
  }
  return tables;
}

Result<table::ImmutableTableReader, table::TableRuntimeError> open_reader(
    const std::shared_ptr<const backend::Backend>& backend, const StoredTable& t,
    const std::shared_ptr<TableReadHandles>& handles) {
  auto source = std::make_shared<TableObjectByteSource>(backend, t.object, t.byte_count, handles);
  return table::ImmutableTableReader::open_source(t.identity, std::move(source), false, true);
}

Result<std::vector<StorageRow>, table::TableRuntimeError> scan_all(const table::ImmutableTableReader& reader) {
  auto cursor = reader.bounded_cursor(table::TableKeyBounds::prefix({}));
  MORVEX_TRY(cursor->seek_to_first());
  std::vector<StorageRow> rows;
  while (cursor->is_valid()) {
    rows.push_back(cursor->current()->row());
    MORVEX_TRY(cursor->advance());
  }
  return rows;
}

TEST(TableReadHandlesTest, MoreTablesThanHandlesReadLikeTheirModels) {
  const morvex::testing::ScopedTempDir dir;
  const size_t descriptors_before = open_descriptor_count();
  {
    auto local = std::make_shared<const backend::LocalFsBackend>(dir.path().string());
    const std::vector<StoredTable> tables = store_tables(*local, 9);
    auto handles = std::make_shared<TableReadHandles>(backend::BackendHandle::shared(local), 3);
    std::vector<table::ImmutableTableReader> readers;
    for (const StoredTable& t : tables) {
      auto reader = open_reader(local, t, handles);
      ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
      readers.push_back(std::move(*reader));
    }
    std::mt19937_64 rng(7);
    for (int round = 0; round < 60; ++round) {
      const size_t i = std::uniform_int_distribution<size_t>(0, tables.size() - 1)(rng);
      auto rows = scan_all(readers[i]);
      ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
      EXPECT_EQ(*rows, tables[i].model.rows) << "table " << i << " round " << round;
      EXPECT_LE(handles->held_count(), 3u);
    }
    EXPECT_EQ(handles->held_count(), 3u);
  }
  // Readers and handles gone: every descriptor they held is closed.
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

// A held handle keeps reading the immutable bytes after the object loses its
// name (deleted, or moved to quarantine); once the handle is no longer held,
// reads answer as a read by name does: the object is gone.
TEST(TableReadHandlesTest, AHeldTableStaysReadableAfterItsObjectGoes) {
  const morvex::testing::ScopedTempDir dir;
  auto local = std::make_shared<const backend::LocalFsBackend>(dir.path().string());
  const std::vector<StoredTable> tables = store_tables(*local, 2);
  auto handles = std::make_shared<TableReadHandles>(backend::BackendHandle::shared(local), 1);
  auto held = open_reader(local, tables[0], handles);
  ASSERT_TRUE(held.has_value()) << held.error().to_string();
  ASSERT_TRUE(local->delete_object(tables[0].object).has_value());
  auto rows = scan_all(*held);
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  EXPECT_EQ(*rows, tables[0].model.rows);

  // Opening the other table takes the only slot; the gone one cannot reopen.
  auto other = open_reader(local, tables[1], handles);
  ASSERT_TRUE(other.has_value()) << other.error().to_string();
  auto gone = scan_all(*held);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().to_string(), "failed to read table source: backend table object range read failed");
  ASSERT_NE(gone.error().attached_source(), nullptr);
  const std::string attached = gone.error().attached_source()->to_string();
  EXPECT_EQ(attached.rfind("failed to read immutable table object tables/b/l0/t0: ", 0), 0u) << attached;
}

TEST(TableReadHandlesTest, InjectedReadFaultsReachTheReader) {
  const morvex::testing::ScopedTempDir dir;
  auto local = std::make_shared<const backend::LocalFsBackend>(dir.path().string());
  auto faulty = std::make_shared<morvex::testing::FaultBackend>(local);
  const std::vector<StoredTable> tables = store_tables(*local, 1);
  auto handles = std::make_shared<TableReadHandles>(backend::BackendHandle::shared(faulty), 4);
  auto reader = open_reader(faulty, tables[0], handles);
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  faulty->on_read_range =
      [](const ObjectName&, uint64_t,
         uint64_t) -> std::optional<Result<storage::backend::Bytes, storage::backend::BackendError>> {
    return std::unexpected(storage::backend::BackendError(storage::backend::BackendErrorKind::Unavailable, "injected"));
  };
  auto rows = scan_all(*reader);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().to_string(), "failed to read table source: backend table object range read failed");
  EXPECT_NE(rows.error().attached_source()->to_string().find("injected"), std::string::npos);
  EXPECT_EQ(handles->held_count(), 0u);
}

}  // namespace table_read_handles_test
}  // namespace morvex::storage::service
