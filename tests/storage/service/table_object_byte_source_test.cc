// Ranged reads of a stored table object for lazy readers: range checks before
// the backend is asked, exact-length answers, and the object-naming error
// attached to every failure; and a lazy reader over a real stored table.
#include <gtest/gtest.h>

#include "fixtures/table_model.h"
#include "storage/backend/memory_backend.h"
#include "storage/service/table_object_byte_source.h"
#include "fixtures/table_build.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::service {
namespace {

ObjectName name(const char* text) { return ObjectName::create(text).value(); }

// EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT; a failed
// write marks the test failed but still hands back the backend.
std::shared_ptr<backend::MemoryBackend> backend_with(const ObjectName& object, const std::vector<uint8_t>& bytes) {
  auto backend = std::make_shared<backend::MemoryBackend>();
  EXPECT_TRUE(backend->write_object(object, bytes).has_value());
  return backend;
}

TEST(TableObjectByteSourceTest, ReadsExactRangesAndRefusesBadOnes) {
  const ObjectName object = name("tables/b/l0/t1");
  std::vector<uint8_t> bytes(100);
  // Byte i holds the value i, so a read from the wrong place shows in the data: offset 10 with
  // length 3 must give 10, 11, 12.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  auto backend = backend_with(object, bytes);
  TableObjectByteSource source(backend, object, 100);
  EXPECT_EQ(source.byte_count(), 100u);
  EXPECT_FALSE(source.exact_content_digest().has_value());
  EXPECT_EQ(source.read_at(10, 3).value(), (std::vector<uint8_t>{10, 11, 12}));
  // An empty range right at the end is legal, since 100 + 0 does not exceed 100. Offset 101 with
  // length 0 is refused below, so the offset is checked even when nothing would be read.
  EXPECT_EQ(source.read_at(100, 0).value(), std::vector<uint8_t>{});

  // UINT64_MAX + 1 wraps to 0, which would pass a plain comparison with 100, so overflow has its
  // own reason. 90 + 11 = 101 ends one byte too far.
  struct Case {
    uint64_t offset, length;
    const char* reason;
  } cases[] = {
      {101, 0, "range exceeds table object byte count"},
      {UINT64_MAX, 1, "range end overflows"},
      {90, 11, "range exceeds table object byte count"},
  };
  for (const Case& c : cases) {
    auto got = source.read_at(c.offset, c.length);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), table::TableRuntimeError::Kind::SourceRead);
    EXPECT_EQ(got.error().reason(), c.reason);
    // The object's name is in the attached error, not in the outer reason. ASSERT stops here on
    // null because the next line dereferences the pointer.
    ASSERT_NE(got.error().attached_source(), nullptr);
    EXPECT_EQ(got.error().attached_source()->to_string(), "immutable table object tables/b/l0/t1 source is invalid: " + std::string(c.reason));
  }
}

TEST(TableObjectByteSourceTest, BackendFailuresAndShortAnswersNameTheObject) {
  const ObjectName object = name("tables/b/l0/t2");
  auto backend = backend_with(object, std::vector<uint8_t>(50, 7));
  // The recorded count is larger than what the backend holds: the tail comes back short.
  TableObjectByteSource longer(backend, object, 60);
  // 40 + 20 = 60 fits the recorded count, so the range check passes and the backend is asked; it
  // holds only 50 bytes.
  auto short_read = longer.read_at(40, 20);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().to_string(), "failed to read table source: short table object range read");

  // Building a source for an absent object succeeds; the absence first shows when read_at is
  // called.
  TableObjectByteSource missing(backend, name("tables/b/l0/absent"), 60);
  auto failed = missing.read_at(0, 10);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "failed to read table source: backend table object range read failed");
  const std::string attached = failed.error().attached_source()->to_string();
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
  // backend's own wording free.
  EXPECT_EQ(attached.rfind("failed to read immutable table object tables/b/l0/absent: ", 0), 0u)
      << attached;
}

TEST(TableObjectByteSourceTest, LazyReaderOverAStoredTableReadsItsRows) {
  test::TableModel model = test::random_table_model(21, 30);
  test::TestTableOptions builder;
  builder.rows_per_block = 4;
  builder.filter_bits_per_key = 10;
  auto artifact =
      test::build_test_table(table::TableIdentity::create("t3").value(), test::table_rows_of(model.rows), builder);
  const ObjectName object = name("tables/b/l0/t3");
  auto backend = backend_with(object, artifact.bytes);
  auto source = std::make_shared<TableObjectByteSource>(backend, object, artifact.bytes.size());
  auto reader = table::ImmutableTableReader::open_source(table::TableIdentity::create("t3").value(), source, false,
                                                         true);
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  EXPECT_EQ(reader->facts(), artifact.facts);
  // An empty prefix matches every key, so the scan must give back the whole model in order.
  auto cursor = reader->bounded_cursor(table::TableKeyBounds::prefix({}));
  ASSERT_TRUE(cursor->seek_to_first().has_value());
  std::vector<StorageRow> rows;
  while (cursor->is_valid()) {
    rows.push_back(cursor->current()->row());
    // A failed advance ends the test here, so a read error cannot pass for the end of the table.
    ASSERT_TRUE(cursor->advance().has_value());
  }
  EXPECT_EQ(rows, model.rows);
}

}  // namespace
}  // namespace morvex::storage::service
