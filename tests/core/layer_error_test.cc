/*
 * Tests the pieces from which layer errors are built, using two small error classes made for the
 * purpose. DemoError keeps a kind and a shared payload, and its payload may hold a pointer to a
 * lower error, so errors link into a chain; VariantError holds its source directly in a variant.
 * The tests follow an error from its factory through copying and comparison to the lookup of a
 * source by type. The kind table check and the debug printer are tested on their own.
 */
#include "core/layer_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace morvex::core {
namespace {

// A lower error that keeps its own source, so a chain of two links can be built.
struct LeafError {
  int code = 0;
  std::string to_string() const { return "leaf " + std::to_string(code); }
  // Both texts are the same, so a printed source reads "leaf 4" whichever of them is used.
  std::string debug_string() const { return to_string(); }
};

// The values run from 0 without gaps, which the kind table relies on: a kind's value is the place
// of its row.
enum class DemoKind : uint8_t { Bare, WithReason };

// The defaults are the neutral values a kind without fields reads back. Comparison goes member by
// member, which for the shared pointer means the same object, not an equal one. The view does not
// own its characters; the tests pass string literals, which outlive the errors.
struct DemoPayload {
  std::string_view reason;
  uint64_t count = 0;
  std::shared_ptr<const LowerLayerError> source;
  bool operator==(const DemoPayload&) const = default;
};

// Passes itself to the base template, so that source_as and find_source can reach the source()
// declared here.
class DemoError : public ErrorSourceLookup<DemoError> {
 public:
  static DemoError bare() { return DemoError(Shared(DemoKind::Bare)); }
  static DemoError with_reason(std::string_view reason, uint64_t count,
                               std::shared_ptr<const LowerLayerError> source = nullptr) {
    // The lambda captures the parameters by reference, so it must run before with_reason returns;
    // source is moved to save a second owner.
    return DemoError(Shared::filled(DemoKind::WithReason, [&](DemoPayload& p) {
      p.reason = reason;
      p.count = count;
      p.source = std::move(source);
    }));
  }
  DemoKind kind() const { return error_.kind(); }
  // Reading the payload needs no check of the kind, as a bare error gives an empty view, zero and
  // a null pointer.
  std::string_view reason() const { return error_.payload().reason; }
  uint64_t count() const { return error_.payload().count; }
  const std::shared_ptr<const LowerLayerError>& source() const { return error_.payload().source; }
  std::string to_string() const { return "demo"; }
  std::string debug_string() const { return "demo"; }
  // Compares kind as well as fields, so a WithReason error with neutral fields differs from a bare
  // one.
  bool operator==(const DemoError& other) const { return error_ == other.error_; }

 private:
  using Shared = SharedErrorPayload<DemoKind, DemoPayload>;
  // Private, so that outside code has to go through bare() or with_reason().
  explicit DemoError(Shared error) : error_(std::move(error)) {}
  Shared error_;
};

// A service-style error whose source is a variant of the lower errors it wraps.
class VariantError : public ErrorSourceLookup<VariantError> {
 public:
  using Source = std::variant<std::monostate, LeafError, std::string>;
  explicit VariantError(Source source) : source_(std::move(source)) {}
  const Source& source() const { return source_; }

 private:
  // The monostate alternative stands for no source, and a lookup on it finds nothing.
  Source source_;
};

TEST(SharedErrorPayloadTest, AKindWithoutFieldsReadsNeutralFields) {
  const DemoError bare = DemoError::bare();
  EXPECT_EQ(bare.kind(), DemoKind::Bare);
  EXPECT_EQ(bare.reason(), "");
  EXPECT_EQ(bare.count(), 0u);
  EXPECT_EQ(bare.source(), nullptr);
  EXPECT_EQ(bare, DemoError::bare());
}

TEST(SharedErrorPayloadTest, CopiesShareTheFieldsAndCompareFieldWise) {
  const DemoError made = DemoError::with_reason("disk full", 7);
  const DemoError copy = made;  // NOLINT: the copy is what is tested
  EXPECT_EQ(copy.kind(), DemoKind::WithReason);
  EXPECT_EQ(copy.reason(), "disk full");
  EXPECT_EQ(copy.count(), 7u);
  // Compares addresses, not text: the copy must point at the same characters as the error it was
  // copied from.
  EXPECT_EQ(copy.reason().data(), made.reason().data());
  EXPECT_EQ(made, DemoError::with_reason("disk full", 7));
  EXPECT_NE(made, DemoError::with_reason("disk full", 8));
  EXPECT_NE(made, DemoError::bare());
  // A kind with fields all neutral is still another kind than a bare one.
  EXPECT_NE(DemoError::with_reason("", 0), DemoError::bare());
}

TEST(SharedErrorPayloadTest, SourcesCompareByIdentity) {
  auto source = make_error_source(LeafError{1});
  EXPECT_EQ(DemoError::with_reason("r", 1, source), DemoError::with_reason("r", 1, source));
  // Both leaves carry code 1 but are separate objects, so the errors differ although their
  // contents are alike.
  EXPECT_NE(DemoError::with_reason("r", 1, source), DemoError::with_reason("r", 1, make_error_source(LeafError{1})));
}

TEST(SharedErrorPayloadTest, FactoryShapesWriteOnlyTheFieldsNamed) {
  using Shared = SharedErrorPayload<DemoKind, DemoPayload>;
  auto source = make_error_source(LeafError{1});
  // No setter keeps no block and equals the bare kind.
  EXPECT_EQ(Shared::with(DemoKind::Bare), Shared(DemoKind::Bare));
  // The setters are given in another order than the members are declared, and source, which is not
  // named, stays null.
  const Shared counted = Shared::with(DemoKind::WithReason, set_field(&DemoPayload::count, uint64_t{9}),
                                      set_field(&DemoPayload::reason, std::string_view("r")));
  EXPECT_EQ(counted.payload().count, 9u);
  EXPECT_EQ(counted.payload().reason, "r");
  EXPECT_EQ(counted.payload().source, nullptr);
  // A moved-in field arrives whole and leaves its origin.
  auto moved = source;
  // moved is a second owner, so source still holds the pointer for comparison after the move has
  // emptied moved.
  const Shared sourced = Shared::with(DemoKind::WithReason, set_field(&DemoPayload::source, std::move(moved)));
  EXPECT_EQ(sourced.payload().source, source);
  EXPECT_EQ(moved, nullptr);
  // The reason shapes write the reason and the source, nothing else.
  EXPECT_EQ(Shared::with_reason(DemoKind::WithReason, "r"),
            Shared::with(DemoKind::WithReason, set_field(&DemoPayload::reason, std::string_view("r"))));
  const Shared reasoned = Shared::with_reason(DemoKind::WithReason, "r", source);
  EXPECT_EQ(reasoned.payload().reason, "r");
  EXPECT_EQ(reasoned.payload().source, source);
  EXPECT_EQ(reasoned.payload().count, 0u);
  // Still one kind and one pointer: a Result carrying it stays small.
  static_assert(sizeof(Shared) == 2 * sizeof(void*) + alignof(void*));
}

// Repeats its kind so that its place in a table can be checked against the kind's value.
struct DemoRow {
  DemoKind kind;
  std::string_view name;
};

TEST(KindTableTest, RowsAreCheckedToStandAtTheirKindsPlace) {
  constexpr DemoRow kInOrder[] = {{DemoKind::Bare, "Bare"}, {DemoKind::WithReason, "WithReason"}};
  constexpr DemoRow kSwapped[] = {{DemoKind::WithReason, "WithReason"}, {DemoKind::Bare, "Bare"}};
  constexpr DemoRow kShort[] = {{DemoKind::Bare, "Bare"}};
  // Evaluated at compile time, which is how a table can make the build fail when its rows are out
  // of order.
  static_assert(rows_follow_kinds(kInOrder, 2));
  EXPECT_FALSE(rows_follow_kinds(kSwapped, 2));
  EXPECT_FALSE(rows_follow_kinds(kShort, 2));  // a kind added without its row
  // The second argument is the number of kinds expected, and three kinds cannot be covered by two
  // rows.
  EXPECT_FALSE(rows_follow_kinds(kInOrder, 3));
  EXPECT_EQ(kind_row(kInOrder, DemoKind::WithReason).name, "WithReason");
  EXPECT_EQ(kind_row(kInOrder, DemoKind::Bare).name, "Bare");
  // A value past the table reads the last row rather than memory beyond it.
  EXPECT_EQ(kind_row(kInOrder, static_cast<DemoKind>(7)).name, "WithReason");
}

TEST(DebugFieldsTest, PrintsTheVariantAndItsFieldsInTheOrderAdded) {
  // Without fields the name stands alone, with no braces.
  EXPECT_EQ(DebugFields("Bare").finish(), "Bare");
  const auto source = make_error_source(LeafError{4});
  const std::shared_ptr<const LowerLayerError> none;
  DebugFields fields("WithReason");
  // Plain values go in as they are, while quoted ones have quotes and backslashes escaped. The
  // number is the largest uint64_t, which a signed conversion would spoil. An optional takes a
  // function that prints the value inside Some(...), and an empty optional or null source prints
  // None.
  fields.add("kind", "Plain")
      .add_quoted("reason", R"(say "hi" \ bye)")
      .add_number("count", 18446744073709551615u)
      .add_optional("limit", std::optional<uint64_t>(3), [](uint64_t v) { return std::to_string(v); })
      .add_optional("object", std::optional<std::string>(), quoted_text)
      .add_source("source", source)
      .add_source("other", none);
  EXPECT_EQ(fields.finish(),
            R"(WithReason { kind: Plain, reason: "say \"hi\" \\ bye", count: 18446744073709551615, )"
            R"(limit: Some(3), object: None, source: Some(leaf 4), other: None })");
  // Literals and views mix in one list, and an empty piece adds nothing.
  EXPECT_EQ(cat_text({"a", "", "bc", std::string_view("d")}), "abcd");
}

TEST(ErrorSourceLookupTest, FindsTheTypedSourceAndWalksTheChain) {
  // Builds the chain top, middle, leaf 42. The steps below differ in reach: source_as looks at the
  // next link, while find_source goes on from middle to the leaf.
  const DemoError middle = DemoError::with_reason("middle", 2, make_error_source(LeafError{42}));
  const DemoError top = DemoError::with_reason("top", 1, make_error_source(middle));

  ASSERT_NE(top.source_as<DemoError>(), nullptr);
  EXPECT_EQ(top.source_as<DemoError>()->reason(), "middle");
  EXPECT_EQ(top.source_as<LeafError>(), nullptr);  // only the next link
  ASSERT_NE(top.find_source<LeafError>(), nullptr);
  EXPECT_EQ(top.find_source<LeafError>()->code, 42);
  // A null source gives a null result in both lookups instead of a failure.
  EXPECT_EQ(DemoError::bare().source_as<LeafError>(), nullptr);
  EXPECT_EQ(DemoError::bare().find_source<LeafError>(), nullptr);
  // An untyped link is not found as its type.
  EXPECT_EQ(DemoError::with_reason("r", 0, attach_lower_error(LeafError{3})).find_source<LeafError>(), nullptr);
}

TEST(ErrorSourceLookupTest, AVariantSourceGivesTheAlternativeHeld) {
  const VariantError leaf(LeafError{5});
  ASSERT_NE(leaf.source_as<LeafError>(), nullptr);
  EXPECT_EQ(leaf.source_as<LeafError>()->code, 5);
  // Asking for an alternative that is not the one held gives null rather than throwing.
  EXPECT_EQ(leaf.source_as<std::string>(), nullptr);
  EXPECT_EQ(VariantError(std::monostate{}).source_as<LeafError>(), nullptr);
}

}  // namespace
}  // namespace morvex::core
