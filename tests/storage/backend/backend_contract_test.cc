// The behaviour every backend shares for the basic operations, checked over
// each backend with the same cases. Where the backends legitimately differ
// (the durability of a removal) the parameter says what to expect.
#include <map>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "fixtures/object_names.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/backend/memory_backend.h"

namespace morvex::storage::backend {
namespace {

using morvex::testing::object_name;
using morvex::testing::object_prefix;

// Members are destroyed in reverse order, so the backend goes before the directory it works in.
// Keep dir declared first; it is null for the memory backend.
struct BackendUnderTest {
  std::unique_ptr<morvex::testing::ScopedTempDir> dir;  // for backends on disk
  std::shared_ptr<const Backend> backend;
};

// Holds a factory rather than a backend, so the parameter stays copyable and each test builds its
// own instance. removal_durability is what a delete reports when it really removed an object; a
// delete that found nothing reports NonDurable on both backends.
struct ContractParam {
  const char* label;
  BackendUnderTest (*make)();
  PublishDurability removal_durability;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the raw
// bytes of the struct, pointers included.
void PrintTo(const ContractParam& param, std::ostream* out) { *out << param.label; }

BackendUnderTest make_memory() { return {nullptr, std::make_shared<MemoryBackend>()}; }

// The root is a subdirectory that this function only names and does not create. Its path is taken
// from dir before dir is moved into the result.
BackendUnderTest make_local() {
  auto dir = std::make_unique<morvex::testing::ScopedTempDir>();
  auto backend = std::make_shared<LocalFsBackend>((*dir / "db").string());
  return {std::move(dir), std::move(backend)};
}

class BackendContractTest : public ::testing::TestWithParam<ContractParam> {
 protected:
  // Runs before each test on a new fixture, so each one starts with an empty backend. The tests
  // that compare whole listings rely on that.
  void SetUp() override { subject_ = GetParam().make(); }
  const Backend& backend() const { return *subject_.backend; }

  BackendUnderTest subject_;
};

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST_P(BackendContractTest, ReadRangeBounds) {
  const ObjectName name = object_name("tables/b1/l0000/t1");
  ASSERT_EQ(backend().write_object(name, bytes("abcde")).value(), (BackendMetadata{std::nullopt, 5}));
  // A range is cut at the object's end instead of failing: offset 2 with length 10 ends at 12, is
  // cut to 5 and gives "cde". A start at or past the end gives empty bytes. The last case ends
  // exactly at UINT64_MAX, which still fits, so it is empty too and not an error.
  struct Case {
    uint64_t offset, length;
    const char* expected;
  } cases[] = {{0, 5, "abcde"}, {0, 100, "abcde"}, {2, 10, "cde"}, {1, 2, "bc"},
               {5, 1, ""},      {6, 3, ""},        {2, 0, ""},    {UINT64_MAX - 1, 1, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(backend().read_range(name, c.offset, c.length).value(), bytes(c.expected)) << c.offset << "+" << c.length;
  }
  // These ends do not fit in 64 bits: UINT64_MAX + 1 wraps to 0 and UINT64_MAX + 2 to 1. They must
  // be refused before any cutting, since a wrapped end would look like a small valid one. The
  // message gives the offset but not the length.
  for (const auto& [offset, length] : {std::pair<uint64_t, uint64_t>{UINT64_MAX, 1}, {1, UINT64_MAX}, {UINT64_MAX, 2}}) {
    const auto error = backend().read_range(name, offset, length).error();
    EXPECT_EQ(error.kind(), BackendErrorKind::InvalidRange);
    EXPECT_EQ(error.message(), "range " + std::to_string(offset) + ".. overflows for object tables/b1/l0000/t1");
  }
}

TEST_P(BackendContractTest, MissingObjects) {
  const ObjectName name = object_name("wal/00000000000000a1");
  EXPECT_EQ(backend().read_object(name).error().kind(), BackendErrorKind::NotFound);
  EXPECT_EQ(backend().read_range(name, 0, 1).error().kind(), BackendErrorKind::NotFound);
  EXPECT_EQ(backend().object_metadata(name).error().kind(), BackendErrorKind::NotFound);
  // Deleting what is absent succeeds and says so, unlike the reads above. Nothing was removed, so
  // the durability is NonDurable even on disk.
  EXPECT_EQ(backend().delete_object(name).value(), (DeleteOutcome{name, true, PublishDurability::NonDurable}));
  EXPECT_EQ(backend().list_prefix(object_prefix("wal")).value(), std::vector<ObjectName>{});
}

TEST_P(BackendContractTest, WriteOverwriteAndDeleteTwice) {
  const ObjectName name = object_name("meta/wal-watermark");
  ASSERT_TRUE(backend().write_object(name, bytes("first version")).has_value());
  // The new content is shorter than the old (6 bytes against 13), so an overwrite that failed to
  // truncate would show in both the size and the bytes read back.
  ASSERT_EQ(backend().write_object(name, bytes("second")).value(), (BackendMetadata{std::nullopt, 6}));
  EXPECT_EQ(backend().read_object(name).value(), bytes("second"));
  EXPECT_EQ(backend().object_metadata(name).value(), (BackendMetadata{std::nullopt, 6}));
  // An empty object exists: reading it gives empty bytes, not NotFound.
  ASSERT_TRUE(backend().write_object(object_name("empty"), Bytes{}).has_value());
  EXPECT_EQ(backend().read_object(object_name("empty")).value(), Bytes{});

  EXPECT_EQ(backend().delete_object(name).value(), (DeleteOutcome{name, false, GetParam().removal_durability}));
  EXPECT_EQ(backend().delete_object(name).value(), (DeleteOutcome{name, true, PublishDurability::NonDurable}));
  EXPECT_EQ(backend().read_object(name).error().kind(), BackendErrorKind::NotFound);
}

TEST_P(BackendContractTest, DeletingManyAnswersPerNameInOrder) {
  // Present and absent objects over two directories, one name twice: each answer is what a
  // delete_object of that name at that point would give, and every present object is gone.
  const std::vector<ObjectName> names = {object_name("wal/0000000000000001"), object_name("wal/0000000000000009"),
                                         object_name("tables/b1/l0000/t1"), object_name("wal/0000000000000002"),
                                         object_name("wal/0000000000000001")};
  // Index 1 is left absent on purpose, and index 4 repeats index 0, so three writes prepare the
  // five answers.
  for (size_t i : {0, 2, 3}) ASSERT_TRUE(backend().write_object(names[i], bytes("x")).has_value());
  // Not in the list to delete: a neighbour in the same directory that the batch must leave alone.
  ASSERT_TRUE(backend().write_object(object_name("wal/0000000000000003"), bytes("kept")).has_value());

  const auto outcomes = backend().delete_objects(names);
  ASSERT_EQ(outcomes.size(), names.size());
  const auto removed = [&](const ObjectName& name) {
    return DeleteOutcome{name, false, GetParam().removal_durability};
  };
  const auto absent = [](const ObjectName& name) { return DeleteOutcome{name, true, PublishDurability::NonDurable}; };
  // The last name was present when the call began but is answered as absent, because the first
  // entry has already removed it. A batch that drops duplicates or checks presence up front would
  // fail here.
  const std::vector<DeleteOutcome> expected = {removed(names[0]), absent(names[1]), removed(names[2]),
                                               removed(names[3]), absent(names[4])};
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(outcomes[i].value(), expected[i]) << i;
  EXPECT_EQ(backend().list_prefix(object_prefix("wal")).value(),
            std::vector<ObjectName>{object_name("wal/0000000000000003")});
  EXPECT_EQ(backend().list_prefix(object_prefix("tables")).value(), std::vector<ObjectName>{});
  EXPECT_TRUE(backend().delete_objects({}).empty());
}

TEST_P(BackendContractTest, ListingIsByPrefixAndSorted) {
  // The prefix matches whole components, so "ab/x" and the object "a" itself stay out of the
  // listing of "a", while the nested "a/y/z" is in. Having both "a" and "a/x" also means a backend
  // that keeps objects as files must not let a file and a directory collide.
  for (const char* text : {"a/y/z", "ab/x", "a/x", "a", "b/a/x", "a/Z", "a/x.y", "a/x-1"}) {
    ASSERT_TRUE(backend().write_object(object_name(text), bytes(text)).has_value()) << text;
  }
  // Byte order of the full name: 'Z' sorts before 'x', and "a/x" before its extensions, where '-'
  // (0x2d) precedes '.' (0x2e).
  const std::vector<ObjectName> expected = {object_name("a/Z"), object_name("a/x"), object_name("a/x-1"),
                                            object_name("a/x.y"), object_name("a/y/z")};
  EXPECT_EQ(backend().list_prefix(object_prefix("a")).value(), expected);
  EXPECT_EQ(backend().list_prefix(object_prefix("b")).value(), std::vector<ObjectName>{object_name("b/a/x")});
  EXPECT_EQ(backend().list_prefix(object_prefix("c")).value(), std::vector<ObjectName>{});
}

// Random operations against a map model, with a fixed seed so a failure replays.
TEST_P(BackendContractTest, MatchesAMapModel) {
  // The standard fixes this generator's output, and the choices below use a plain remainder
  // instead of a library distribution, whose results may differ between implementations.
  std::mt19937_64 rng(20240611);
  // Its iteration order, bytewise by name, doubles as the order expected of list_prefix.
  std::map<std::string, Bytes> model;
  const char* names[] = {"a/1", "a/2", "a/b/3", "b/1", "b/c/d/4", "ab"};
  for (int step = 0; step < 400; ++step) {
    const std::string text = names[rng() % std::size(names)];
    const ObjectName name = object_name(text);
    switch (rng() % 5) {
      case 0: {
        Bytes content(rng() % 40);
        for (auto& b : content) b = static_cast<uint8_t>(rng());
        ASSERT_TRUE(backend().write_object(name, content).has_value());
        model[text] = content;
        break;
      }
      case 1: {
        const auto outcome = backend().delete_object(name).value();
        // The erase inside the check is also what updates the model; GoogleTest evaluates the
        // argument once. It returns 0 when the name was not there, which is when the backend must
        // report it absent.
        EXPECT_EQ(outcome.already_absent, model.erase(text) == 0) << step;
        break;
      }
      case 2: {
        const auto read = backend().read_object(name);
        // Tested with contains first, because model[text] would insert an empty object for an
        // absent name and spoil later steps.
        if (model.contains(text)) {
          EXPECT_EQ(read.value(), model[text]) << step;
        } else {
          EXPECT_EQ(read.error().kind(), BackendErrorKind::NotFound) << step;
        }
        break;
      }
      case 3: {
        // Offsets reach 44 while contents have at most 39 bytes, so some reads start past the end.
        // The sum stays at 88 or less, so overflow is left to ReadRangeBounds.
        const uint64_t offset = rng() % 45, length = rng() % 45;
        const auto read = backend().read_range(name, offset, length);
        if (!model.contains(text)) {
          EXPECT_EQ(read.error().kind(), BackendErrorKind::NotFound);
          break;
        }
        const Bytes& full = model[text];
        // Both ends are cut to the size: with 10 bytes, offset 20 and length 5 give 10 and 10, an
        // empty read.
        const size_t begin = std::min<size_t>(offset, full.size());
        const size_t end = std::min<size_t>(offset + length, full.size());
        EXPECT_EQ(read.value(), Bytes(full.begin() + begin, full.begin() + std::max(begin, end))) << step;
        break;
      }
      case 4: {
        const std::string component = rng() % 2 ? "a" : "b";
        std::vector<ObjectName> expected;
        for (const auto& [key, value] : model) {
          // The slash keeps the object "ab" out of the listing of "a".
          if (key.starts_with(component + "/")) expected.push_back(object_name(key));
        }
        EXPECT_EQ(backend().list_prefix(object_prefix(component)).value(), expected) << step;
        break;
      }
    }
  }
}

// The label becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Backends, BackendContractTest,
                         ::testing::Values(ContractParam{"memory", &make_memory, PublishDurability::NonDurable},
                                           ContractParam{"local_fs", &make_local, PublishDurability::Durable}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace morvex::storage::backend
