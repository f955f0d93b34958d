#include "core/layer_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace morvex::core {
namespace {

// A lower error that keeps its own source, so a chain of two links can be built.
struct LeafError {
  int code = 0;
  std::string to_string() const { return "leaf " + std::to_string(code); }
  std::string debug_string() const { return to_string(); }
};

enum class DemoKind : uint8_t { Bare, WithReason };

struct DemoPayload {
  std::string_view reason;
  uint64_t count = 0;
  std::shared_ptr<const LowerLayerError> source;
  bool operator==(const DemoPayload&) const = default;
};

class DemoError : public ErrorSourceLookup<DemoError> {
 public:
  static DemoError bare() { return DemoError(Shared(DemoKind::Bare)); }
  static DemoError with_reason(std::string_view reason, uint64_t count,
                               std::shared_ptr<const LowerLayerError> source = nullptr) {
    return DemoError(Shared::filled(DemoKind::WithReason, [&](DemoPayload& p) {
      p.reason = reason;
      p.count = count;
      p.source = std::move(source);
    }));
  }
  DemoKind kind() const { return error_.kind(); }
  std::string_view reason() const { return error_.payload().reason; }
  uint64_t count() const { return error_.payload().count; }
  const std::shared_ptr<const LowerLayerError>& source() const { return error_.payload().source; }
  std::string to_string() const { return "demo"; }
  std::string debug_string() const { return "demo"; }
  bool operator==(const DemoError& other) const { return error_ == other.error_; }

 private:
  using Shared = SharedErrorPayload<DemoKind, DemoPayload>;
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
  EXPECT_NE(DemoError::with_reason("r", 1, source), DemoError::with_reason("r", 1, make_error_source(LeafError{1})));
}

TEST(ErrorSourceLookupTest, FindsTheTypedSourceAndWalksTheChain) {
  const DemoError middle = DemoError::with_reason("middle", 2, make_error_source(LeafError{42}));
  const DemoError top = DemoError::with_reason("top", 1, make_error_source(middle));

  ASSERT_NE(top.source_as<DemoError>(), nullptr);
  EXPECT_EQ(top.source_as<DemoError>()->reason(), "middle");
  EXPECT_EQ(top.source_as<LeafError>(), nullptr);  // only the next link
  ASSERT_NE(top.find_source<LeafError>(), nullptr);
  EXPECT_EQ(top.find_source<LeafError>()->code, 42);
  EXPECT_EQ(DemoError::bare().source_as<LeafError>(), nullptr);
  EXPECT_EQ(DemoError::bare().find_source<LeafError>(), nullptr);
  // An untyped link is not found as its type.
  EXPECT_EQ(DemoError::with_reason("r", 0, attach_lower_error(LeafError{3})).find_source<LeafError>(), nullptr);
}

TEST(ErrorSourceLookupTest, AVariantSourceGivesTheAlternativeHeld) {
  const VariantError leaf(LeafError{5});
  ASSERT_NE(leaf.source_as<LeafError>(), nullptr);
  EXPECT_EQ(leaf.source_as<LeafError>()->code, 5);
  EXPECT_EQ(leaf.source_as<std::string>(), nullptr);
  EXPECT_EQ(VariantError(std::monostate{}).source_as<LeafError>(), nullptr);
}

}  // namespace
}  // namespace morvex::core
