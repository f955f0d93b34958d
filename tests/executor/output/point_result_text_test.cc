// The quick result texts of kv_get, kv_put and event_append are byte for byte
// what the general writer gives for the same payload, over seeded payloads
// that reach every member's extremes (empty and long values, the largest
// integers, a missing commit time, every effect kind and durability, event
// types that need escapes), and no other payload is taken.
#include "executor/output/point_result_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "core/json/json_writer.h"

namespace morvex::executor::output {
namespace point_result_text_test {

using types::common::CommitDurability;
using types::common::MutationEffectKind;

std::string general_text(const Output& output) {
  std::string text;
  core::json::JsonWriter writer(text);
  output.serialize(writer);
  return text;
}

class Payloads {
 public:
  explicit Payloads(uint32_t seed) : random_(seed) {}

  uint64_t number() {
    switch (pick(4)) {
      case 0: return 0;
      case 1: return std::numeric_limits<uint64_t>::max();
      case 2: return pick(1000);
      default: return random_();
    }
  }

  bool flag() { return pick(2) == 1; }

  types::common::Bytes bytes() {
    types::common::Bytes value;
    const size_t size = pick(5) == 0 ? 0 : pick(300);
    for (size_t i = 0; i < size; ++i) value.data.push_back(static_cast<uint8_t>(pick(256)));
    return value;
  }

  MutationEffect effect() {
    constexpr MutationEffectKind kinds[] = {MutationEffectKind::created, MutationEffectKind::updated,
                                            MutationEffectKind::deleted, MutationEffectKind::unchanged,
                                            MutationEffectKind::not_found};
    return MutationEffect{flag(), kinds[pick(5)], flag(), number()};
  }

  CommitReceipt commit() {
    constexpr CommitDurability durabilities[] = {CommitDurability::not_durable, CommitDurability::standard,
                                                 CommitDurability::always, CommitDurability::uncertain};
    CommitReceipt receipt;
    receipt.version = number();
    receipt.timestamp = number();
    if (flag()) receipt.committed_at = number();
    receipt.durability = durabilities[pick(4)];
    receipt.put_count = number();
    receipt.delete_count = number();
    return receipt;
  }

  // Plain names, and names holding quotation marks, reverse solidi, control
  // bytes and multi-byte UTF-8.
  std::string event_type() {
    constexpr std::string_view fragments[] = {"order_placed", "\"", "\\", "\n", std::string_view("\x01", 1),
                                           "\x1f", "é", "€", "/", " "};
    std::string text;
    const size_t count = pick(6);
    for (size_t i = 0; i < count; ++i) text += fragments[pick(std::size(fragments))];
    return text;
  }

  KvVersionedValue versioned_value() {
    KvVersionedValue result;
    result.value.found = flag();
    if (pick(3) != 0) result.value.value = types::kv_branch::VersionedValue{bytes(), number(), number()};
    return result;
  }

  size_t pick(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }

 private:
  std::mt19937_64 random_;
};

TEST(PointResultTextTest, WritesWhatTheGeneralWriterWrites) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Payloads make(seed);
    for (int round = 0; round < 300; ++round) {
      std::vector<Output> outputs;
      outputs.emplace_back(make.versioned_value());
      outputs.emplace_back(WriteResult{make.bytes(), make.effect(), make.commit()});
      outputs.emplace_back(EventAppendResult{make.number(), make.event_type(), make.effect(), make.commit()});
      for (const Output& output : outputs) {
        const auto quick = point_result_text(output);
        ASSERT_TRUE(quick.has_value()) << "seed " << seed << " round " << round;
        const std::string general = general_text(output);
        ASSERT_EQ(*quick, general) << "seed " << seed << " round " << round;
        EXPECT_EQ(output.to_text(), general);
      }
    }
  }
}

// The text is written into room sized ahead from the members' lengths; an
// escaped event type may write several times its length, and the pieces
// after it must still land behind it.
TEST(PointResultTextTest, OutgrowsItsFirstRoomWithoutLosingAPiece) {
  const std::string cases[] = {std::string(400, '\x01'), std::string(300, '"') + "tail", std::string(1000, '\\'),
                               std::string(500, 'a') + std::string(200, '\n'), std::string(2000, 'z')};
  Payloads make(7);
  for (const std::string& event_type : cases) {
    const Output output(EventAppendResult{make.number(), event_type, make.effect(), make.commit()});
    const auto quick = point_result_text(output);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(*quick, general_text(output)) << event_type.size();
  }
  // A key of 3000 bytes: its base64 text passes the room by far.
  types::common::Bytes key;
  for (size_t i = 0; i < 3000; ++i) key.data.push_back(static_cast<uint8_t>(i * 7));
  const Output written(WriteResult{key, make.effect(), make.commit()});
  ASSERT_TRUE(point_result_text(written).has_value());
  EXPECT_EQ(*point_result_text(written), general_text(written));
}

TEST(PointResultTextTest, LeavesEveryOtherPayloadToTheGeneralWriter) {
  const Output deleted(DeleteResult{types::common::Bytes{{1, 2}}, MutationEffect{}, std::nullopt});
  const Output exists(BoolValue{true});
  const Output count(UintValue{3});
  for (const Output* output : {&deleted, &exists, &count}) {
    EXPECT_FALSE(point_result_text(*output).has_value());
    EXPECT_EQ(output->to_text(), general_text(*output));
  }
}

// Each number is written from its digit count, known before its digits: at
// every count's edges (9 and 10, 99 and 100, ... up to the largest value)
// and at every power of two, in every numeric member, the text is the
// general writer's.
TEST(PointResultTextTest, WritesEveryNumberAtTheEdgesOfItsDigitCount) {
  std::vector<uint64_t> numbers = {0, std::numeric_limits<uint64_t>::max()};
  for (uint64_t power = 1, k = 0; k < 20; ++k, power *= 10) {
    numbers.push_back(power);
    numbers.push_back(power - 1);
    numbers.push_back(power + 1);
    if (k == 19) break;
  }
  for (int bit = 0; bit < 64; ++bit) {
    numbers.push_back(uint64_t{1} << bit);
    numbers.push_back((uint64_t{1} << bit) - 1);
  }
  for (const uint64_t number : numbers) {
    SCOPED_TRACE(number);
    CommitReceipt commit;
    commit.version = number;
    commit.timestamp = number / 3;
    commit.committed_at = number / 7;
    commit.put_count = number;
    commit.delete_count = number % 1000;
    const MutationEffect effect{true, MutationEffectKind::created, false, number};
    KvVersionedValue versioned;
    versioned.value.found = true;
    versioned.value.value = types::kv_branch::VersionedValue{types::common::Bytes{}, number, number / 10};
    const Output outputs[] = {
        Output(EventAppendResult{number, "order_placed", effect, commit}),
        Output(WriteResult{types::common::Bytes{}, effect, commit}),
        Output(versioned),
    };
    for (const Output& output : outputs) {
      const auto quick = point_result_text(output);
      ASSERT_TRUE(quick.has_value());
      EXPECT_EQ(*quick, general_text(output));
    }
  }
}

}  // namespace point_result_text_test
}  // namespace morvex::executor::output
