// How often a `kv_put` copies its key and value on the way from the KV service
// down to the WAL append of a durable database. The test binary's global
// allocation functions count, while armed, the blocks whose size is exactly
// the value's length or the encoded row key's: each such block is one more
// whole copy of those bytes (the WAL frame and the memtable's arena are sized
// otherwise and not counted).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/api/database.h"
#include "engine/data/kv/kv_service.h"
#include "engine/persistence/row_key.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"

namespace {

// Odd sizes nothing else on the commit road allocates.
constexpr std::size_t kKeyBytes = 1'237;
constexpr std::size_t kCountedValueBytes = 70'001;

std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_counted_key_bytes{0};
std::atomic<int> g_key_sized{0};
std::atomic<int> g_value_sized{0};

}  // namespace

// Kept out of line: an inlined pair would show the compiler malloc and free
// around operator new in the test files this one is built with.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    if (size == g_counted_key_bytes.load(std::memory_order_relaxed)) g_key_sized.fetch_add(1, std::memory_order_relaxed);
    if (size == kCountedValueBytes) g_value_sized.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
// Every other unaligned form too, so that no block is taken from one
// allocator and given back to another (the library's nothrow new, used by
// stable sorts, would otherwise stay the sanitizer's while delete is ours).
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
[[gnu::noinline]] void* operator new[](std::size_t size) { return ::operator new(size); }
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void operator delete[](void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace morvex::engine::data::kv {
namespace {

TEST(KvPutCopiesTest, KeyAndValueReachTheWalWithoutWholeCopies) {
  morvex::testing::ScopedTempDir dir;
  api::DatabaseOpenSettings settings;
  settings.memory_budget_bytes = uint64_t{64} << 20;
  ASSERT_OK_AND_ASSIGN(auto db, api::Database::open_local((dir.path() / "db").string(), settings));
  ASSERT_OK_AND_ASSIGN(auto service, db->kv(branch::BranchName::create("default").value(),
                                             ProductSpace::create("default").value()));
  // The first write registers the space; the counted one is a plain put.
  ASSERT_TRUE(service.put(KvKey::create(std::vector<uint8_t>{'w'}).value(), {1}).has_value());

  std::vector<uint8_t> key_bytes(kKeyBytes);
  for (std::size_t i = 0; i < key_bytes.size(); ++i) key_bytes[i] = static_cast<uint8_t>('a' + i % 26);
  ASSERT_OK_AND_ASSIGN(KvKey key, KvKey::create(key_bytes));
  KvValue value(kCountedValueBytes, 0x5A);

  g_counted_key_bytes = persistence::encode_user_key(persistence::RowTag::Kv, "default", key_bytes).size();
  ASSERT_GT(g_counted_key_bytes.load(), kKeyBytes);
  g_key_sized = 0;
  g_value_sized = 0;
  g_counting = true;
  auto outcome = service.put(std::move(key), std::move(value));
  g_counting = false;
  ASSERT_TRUE(outcome.has_value()) << outcome.error().debug_string();
  EXPECT_TRUE(outcome->created);

  // The value moves from the service into the storage request and on into
  // the commit layer's batch. The row key is made once from the user key and
  // copied once more, into the read of the key's current row.
  EXPECT_EQ(g_value_sized.load(), 0);
  EXPECT_EQ(g_key_sized.load(), 2);

  ASSERT_OK_AND_ASSIGN(auto found, service.get_versioned(KvKey::create(key_bytes).value()));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->value, KvValue(kCountedValueBytes, 0x5A));
}

}  // namespace
}  // namespace morvex::engine::data::kv
