// Row values are written into a buffer the thread keeps from row to row and
// handed out at their exact length: no row may carry a byte of the row
// written before it, nor the unused tail of the buffer (the memtable would
// hold that tail for the row's whole life), and a huge row must not leave
// its buffer pinned on the thread.
#include "engine/data/event/event_row_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/data/event/event_hash.h"
#include "engine/data/event/event_record.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::event {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes expected(std::string_view text) {
  Bytes out(1 + text.size());
  out[0] = kEventRowFormatVersion;
  std::copy(text.begin(), text.end(), out.begin() + 1);
  return out;
}

Bytes written(std::string_view text, size_t bound) {
  EventRowText row(kEventRowFormatVersion, bound);
  row.literal(text);
  return row.bytes();
}

// One thread, rows in order: each row's bytes are exactly its own text, at
// its own length, whatever the rows before it left in the kept buffer.
TEST(EventRowTextTest, EachRowHoldsItsOwnBytesAtTheirExactLength) {
  std::thread([] {
    struct Case {
      std::string text;
      size_t bound;
    };
    const std::vector<Case> cases = {
        {std::string(3000, 'a'), 3000},                         // grows the kept buffer
        {"short", 16},                                          // leftovers of the long row sit past its end
        {std::string(50, 'b'), 4000},                           // a generous bound is not held by the row
        {std::string(9000, 'c'), 10},                           // a bound that falls short regrows
        {"", 0},                                                // the format byte alone
        {std::string(EventRowText::kKeptBytes * 2, 'd'), 100},  // past what the thread keeps
        {"after", 8},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text.substr(0, 8) + " x" + std::to_string(c.text.size()));
      const Bytes bytes = written(c.text, c.bound);
      EXPECT_EQ(bytes, expected(c.text));
      EXPECT_EQ(bytes.capacity(), bytes.size());
      EXPECT_LE(EventRowText::kept_capacity(), EventRowText::kKeptBytes);
    }
  }).join();
}

TEST(EventRowTextTest, TheThreadKeepsOneBoundedBuffer) {
  std::thread([] {
    EXPECT_EQ(EventRowText::kept_capacity(), 0u);
    (void)written("first", 600);
    const size_t kept = EventRowText::kept_capacity();
    EXPECT_GE(kept, 601u);  // kept for the next row, not freed with this one
    (void)written(std::string(100, 'x'), 100);
    EXPECT_EQ(EventRowText::kept_capacity(), kept);  // reused, not regrown
    (void)written(std::string(EventRowText::kKeptBytes + 1, 'y'), 16);
    EXPECT_LE(EventRowText::kept_capacity(), EventRowText::kKeptBytes);  // the huge row's buffer went with it
  }).join();
}

// A writer given a buffer leaves its text at the front of that buffer, even
// when it had to grow it and when a shorter text follows a longer one, and
// never touches the buffer the thread keeps.
TEST(EventRowTextTest, AGivenBufferHoldsTheTextWrittenIntoIt) {
  std::thread([] {
    (void)written("thread's own", 64);
    const size_t thread_kept = EventRowText::kept_capacity();
    Bytes buffer;
    const struct {
      std::string text;
      size_t bound;
    } cases[] = {
        {std::string(300, 'a') + "-long", 8},  // past the bound: the given buffer grows
        {"short", 400},                        // a shorter text over the longer one's bytes
        {"", 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text.size());
      Bytes value;
      size_t length = 0;
      {
        EventRowText row(kEventRowFormatVersion, c.bound, buffer);
        row.literal(c.text);
        row.number(7);
        value = row.bytes();
        length = row.size();
      }
      const Bytes want = expected(c.text + "7");
      EXPECT_EQ(value, want);
      ASSERT_GE(buffer.size(), length);
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)), want);
      EXPECT_EQ(EventRowText::kept_capacity(), thread_kept);
    }
  }).join();
}

// A writer opened while another is open on the same thread writes into a
// buffer of its own: neither sees the other's bytes.
TEST(EventRowTextTest, WritersOpenAtOnceDoNotShareBytes) {
  EventRowText outer(kEventRowFormatVersion, 32);
  outer.literal("outer-");
  Bytes inner_bytes;
  {
    EventRowText inner(kEventRowFormatVersion, 32);
    inner.literal("inner");
    inner.number(42);
    inner_bytes = inner.bytes();
  }
  outer.string("done");
  EXPECT_EQ(inner_bytes, expected("inner42"));
  EXPECT_EQ(outer.bytes(), expected("outer-\"done\""));
}

// The stored values themselves come out at their exact length.
TEST(EventRowTextTest, StoredEventAndMetadataValuesHoldNoUnusedTail) {
  auto type = EventType::create("order_placed").value();
  auto payload = EventPayload::create(nlohmann::json{{"order", 7}, {"note", std::string(40, 'x')}}).value();
  auto hash = compute_event_hash(0, type, payload, 1'000, EventHash{}).value();
  const EventRecordEnvelope event{0, type, payload, 1'000, EventHash{}, hash};
  ASSERT_OK_AND_ASSIGN(Bytes record, encode_event_record(event));
  EXPECT_EQ(record.capacity(), record.size());
  EventLogMetadata metadata;
  metadata.push(event);
  ASSERT_OK_AND_ASSIGN(Bytes stored, encode_event_metadata(metadata));
  EXPECT_EQ(stored.capacity(), stored.size());
  ASSERT_OK_AND_ASSIGN(auto decoded, decode_event_metadata(stored));
  EXPECT_EQ(decoded.next_sequence, 1u);
}

// A hash text is copied from the thread's recent ones only for an equal
// hash: hashes in turn that repeat, alternate, cycle through more than are
// kept, differ in their last byte only, or spell texts of other lengths must
// each be written as the array of their own byte values.
TEST(EventRowTextTest, EachHashIsWrittenAsItsOwnBytes) {
  auto filled = [](uint8_t value) {
    EventHash hash;
    hash.fill(value);
    return hash;
  };
  EventHash last_byte_differs = filled(7);
  last_byte_differs[31] = 8;
  EventHash first_byte_differs = filled(7);
  first_byte_differs[0] = 200;
  const EventHash a = filled(7);
  const EventHash b = filled(255);  // the longest text
  const EventHash c{};              // the shortest
  const EventHash turns[] = {a, a, b, a, b, c, a, b, c, last_byte_differs, a, first_byte_differs, a, c, c, b};
  for (size_t i = 0; i < std::size(turns); ++i) {
    SCOPED_TRACE(i);
    const EventHash& hash = turns[i];
    std::string array = "[";
    for (size_t k = 0; k < hash.size(); ++k) array += (k ? "," : "") + std::to_string(hash[k]);
    array += "]";
    EventRowText row(kEventRowFormatVersion, 8);
    row.literal("{\"h\":");
    row.hash(hash);
    row.literal("}");
    EXPECT_EQ(row.bytes(), expected("{\"h\":" + array + "}"));
  }
}

// Numbers are written as their decimal digits, whatever their length: each
// count of digits from one to twenty, each side of a power of ten and of a
// two-digit step, zeros inside and at the end of a long number's last eight
// digits, and at a row's first byte past a bound that falls short.
TEST(EventRowTextTest, NumbersAreWrittenAsTheirDecimalDigits) {
  std::vector<uint64_t> values = {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 1'700'000'000'123'456, UINT64_MAX,
                                  UINT64_MAX - 1, 1'000'000'010'000'000, 1'234'500'000'067'890, 987'600'001'000,
                                  123'456'789'012, 1'735'430'400'000'000};
  for (uint64_t power = 10; power <= 1'000'000'000'000'000'000ull; power *= 10) {
    values.push_back(power - 1);
    values.push_back(power);
    values.push_back(power + 7);
  }
  for (const uint64_t value : values) {
    SCOPED_TRACE(value);
    EventRowText row(kEventRowFormatVersion, 0);
    row.number(value);
    row.literal(",");
    row.number(value);
    EXPECT_EQ(row.bytes(), expected(std::to_string(value) + "," + std::to_string(value)));
  }
}

}  // namespace
}  // namespace morvex::engine::data::event
