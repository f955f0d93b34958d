// FlatVariant against what a variant must keep: the type it holds is the type
// it was given (not a type of the same size or bytes), every value it makes is
// destroyed exactly once through copies, moves and assignments across types,
// equality needs the same type and equal values, and an over-aligned type is
// placed at its alignment.
#include "core/flat_variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace morvex::core {
namespace {

// Values alive at any moment, so a missed or doubled destruction shows.
int g_live = 0;

struct Counted {
  explicit Counted(std::string text) : text(std::move(text)) { ++g_live; }
  Counted(const Counted& other) : text(other.text) { ++g_live; }
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++g_live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --g_live; }
  friend bool operator==(const Counted&, const Counted&) = default;
  std::string text;
};

// Two types with the same size and bytes: only the type tells them apart.
struct Left {
  int64_t value = 0;
  friend bool operator==(const Left&, const Left&) = default;
};
struct Right {
  int64_t value = 0;
  friend bool operator==(const Right&, const Right&) = default;
};

struct alignas(32) Wide {
  uint8_t bytes[32] = {};
  friend bool operator==(const Wide&, const Wide&) = default;
};

using Value = FlatVariant<64, 32>;

TEST(FlatVariant, HoldsTheTypeItWasGivenAndNoOther) {
  const Value left(Left{7});
  ASSERT_TRUE(left.holds<Left>());
  EXPECT_FALSE(left.holds<Right>());
  EXPECT_EQ(left.get_if<Right>(), nullptr);
  ASSERT_NE(left.get_if<Left>(), nullptr);
  EXPECT_EQ(left.get_if<Left>()->value, 7);

  Value wide(Wide{});
  ASSERT_NE(wide.get_if<Wide>(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.get_if<Wide>()) % alignof(Wide), 0u);
  wide.get_if<Wide>()->bytes[31] = 9;
  EXPECT_EQ(std::as_const(wide).get_if<Wide>()->bytes[31], 9);
}

TEST(FlatVariant, EveryValueMadeIsDestroyedOnceAcrossCopiesMovesAndAssignments) {
  g_live = 0;
  {
    Value a(Counted("first"));
    EXPECT_EQ(g_live, 1);
    Value b(a);
    EXPECT_EQ(g_live, 2);
    Value c(std::move(a));
    EXPECT_EQ(g_live, 3);  // the moved-from value lives on until assigned or destroyed
    EXPECT_EQ(c.get_if<Counted>()->text, "first");

    // Assignments across types destroy what was held.
    b = Value(Left{1});
    EXPECT_EQ(g_live, 2);
    EXPECT_TRUE(b.holds<Left>());
    b = c;
    EXPECT_EQ(g_live, 3);
    EXPECT_EQ(b.get_if<Counted>()->text, "first");
    c = Value(Right{2});
    EXPECT_EQ(g_live, 2);
    a = std::move(b);
    EXPECT_EQ(g_live, 2);
    EXPECT_EQ(a.get_if<Counted>()->text, "first");

    const Value& same = a;
    a = same;
    EXPECT_EQ(g_live, 2);
    EXPECT_EQ(a.get_if<Counted>()->text, "first");
  }
  EXPECT_EQ(g_live, 0);
}

TEST(FlatVariant, EqualOnlyWithTheSameTypeAndEqualValues) {
  struct Case {
    const char* label;
    Value left;
    Value right;
    bool equal;
  };
  const Case cases[] = {
      {"same type, same value", Value(Left{3}), Value(Left{3}), true},
      {"same type, other value", Value(Left{3}), Value(Left{4}), false},
      {"same bytes, other type", Value(Left{3}), Value(Right{3}), false},
      {"strings equal", Value(Counted("x")), Value(Counted("x")), true},
      {"strings differ", Value(Counted("x")), Value(Counted("y")), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << c.label;
    EXPECT_EQ(c.right == c.left, c.equal) << c.label;
  }
}

}  // namespace
}  // namespace morvex::core
