/*
 * Tests the cursor that merges several compaction inputs into one walk ordered by internal key,
 * with ties going to the lowest input index. A test builds inputs, takes pointers to them with
 * input_list, creates the cursor and then alternates between reading the selected row and calling
 * advance until no row is left. Small cases compare the steps with hand-written lists, while the
 * random and shaped cases compare them with a stable sort of the same rows. Input counts on both
 * sides of four exercise the linear and the heap form alike.
 */
#include "storage/table/compaction_merge_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "fixtures/rows.h"
#include "storage/table/compaction_test_support.h"

namespace morvex::storage::table {
namespace {

using test::ListCompactionInput;

TableRow trow(std::string_view key, uint64_t version, std::string_view value = "v") {
  return TableRow(test::row(test::pkey(key), version, value));
}

// One step of a merge walk: the input that supplied the row, the row's zero-based position in that
// input, and its value.
struct Step {
  size_t source;
  uint64_t position;
  std::vector<uint8_t> value;
  bool operator==(const Step&) const = default;
};

// Walks the merge to its end and gives the steps, or the first error from either create or
// advance, in which case the steps gathered so far are dropped. The list holds pointers into
// `inputs`, which the caller keeps alive.
template <class Input>
Result<std::vector<Step>, TableRuntimeError> walk_all(const std::vector<Input>& inputs) {
  auto list = test::input_list(inputs);
  MORVEX_ASSIGN_OR_RETURN(TableCompactionMergeCursor merge, TableCompactionMergeCursor::create(list));
  std::vector<Step> steps;
  while (const TableRow* row = merge.selected_row()) {
    // Recorded before advance(), while rows_advanced still counts the rows already left behind in
    // this source, so the first row has position 0.
    steps.push_back({merge.selected_source()->source_index, merge.selected_source()->rows_advanced, row->row().value});
    MORVEX_TRY(merge.advance());
  }
  return steps;
}

TEST(TableCompactionMergeCursorTest, EqualKeysComeOncePerInputLowestIndexFirst) {
  // Two inputs use the linear form and six the heap form, and both must break ties the same way.
  for (size_t count : {2u, 6u}) {
    std::vector<ListCompactionInput> inputs;
    for (size_t i = 0; i < count; ++i) {
      const std::string tag = std::to_string(i);
      inputs.emplace_back("in" + tag, std::vector{trow("a", 5, "a" + tag), trow("b", 5, "b" + tag)});
    }
    auto steps = walk_all(inputs);
    ASSERT_TRUE(steps.has_value()) << steps.error().to_string();
    ASSERT_EQ(steps->size(), 2 * count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ((*steps)[i], (Step{i, 0, test::bytes_of("a" + std::to_string(i))}));
      // The "b" rows start after every input has given its "a": with six inputs, the "b" of input
      // 2 is step 8, at position 1 of its source.
      EXPECT_EQ((*steps)[count + i], (Step{i, 1, test::bytes_of("b" + std::to_string(i))}));
    }
  }
}

TEST(TableCompactionMergeCursorTest, NoInputsAndEmptyInputsAreNeverSelected) {
  std::vector<const TableCompactionInput*> none;
  auto merge = TableCompactionMergeCursor::create(none);
  ASSERT_TRUE(merge.has_value());
  EXPECT_EQ(merge->selected_row(), nullptr);
  EXPECT_FALSE(merge->selected_index().has_value());
  // Advancing with nothing selected succeeds and does nothing; it is not an error.
  EXPECT_TRUE(merge->advance().has_value());

  for (size_t count : {3u, 7u}) {
    std::vector<ListCompactionInput> inputs;
    for (size_t i = 0; i < count; ++i) {
      // Input 1 alone has a row, so empty inputs lie on both sides of it, in the linear form with
      // 3 inputs and in the heap form with 7.
      inputs.emplace_back("in" + std::to_string(i),
                          i == 1 ? std::vector{trow("k", 1, "only")} : std::vector<TableRow>{});
    }
    auto steps = walk_all(inputs);
    ASSERT_TRUE(steps.has_value());
    EXPECT_EQ(*steps, (std::vector<Step>{{1, 0, test::bytes_of("only")}}));
  }
}

TEST(TableCompactionMergeCursorTest, ValidatingInputsRefuseDuplicatesAndDisorder) {
  {
    std::vector<ListCompactionInput> inputs;
    // The last argument turns on order validation for this input. A repeated key within one input
    // is refused, unlike equal keys in different inputs, which are both walked.
    inputs.emplace_back("dup", std::vector{trow("a", 1), trow("b", 2), trow("b", 2)}, true);
    auto steps = walk_all(inputs);
    ASSERT_FALSE(steps.has_value());
    EXPECT_EQ(steps.error().kind(), TableRuntimeError::Kind::DuplicateInternalKey);
    EXPECT_EQ(steps.error().to_string(),
              "table row key " + bounded_hex_bytes(trow("b", 2).internal_key().to_vector()) + " is duplicated");
  }
  {
    std::vector<ListCompactionInput> inputs;
    inputs.emplace_back("disorder", std::vector{trow("b", 1), trow("a", 1)}, true);
    auto steps = walk_all(inputs);
    ASSERT_FALSE(steps.has_value());
    EXPECT_EQ(steps.error().to_string(), "table rows are out of order: previous key " +
                                             bounded_hex_bytes(trow("b", 1).internal_key().to_vector()) +
                                             " sorts after current key " +
                                             bounded_hex_bytes(trow("a", 1).internal_key().to_vector()));
  }
  {
    // A non-validating input is walked as it comes.
    std::vector<ListCompactionInput> inputs;
    // The descent and the repeat that were refused above give all three rows here, as validation
    // is off.
    inputs.emplace_back("trusted", std::vector{trow("b", 1), trow("a", 1), trow("a", 1)}, false);
    auto steps = walk_all(inputs);
    ASSERT_TRUE(steps.has_value());
    EXPECT_EQ(steps->size(), 3u);
  }
}

TEST(TableCompactionMergeCursorTest, CursorFailuresPassThrough) {
  std::vector<ListCompactionInput> inputs;
  inputs.emplace_back("ok", std::vector{trow("a", 1)});
  inputs.emplace_back("broken", std::vector{trow("b", 1)});
  // A single input that cannot open fails the whole walk, even though the other one is sound.
  inputs.back().fail_open();
  auto opened = walk_all(inputs);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().to_string(), "failed to read table source: injected open");

  std::vector<ListCompactionInput> advancing;
  advancing.emplace_back("ok", std::vector{trow("a", 1), trow("c", 1)});
  // The step off "a" at position 0 succeeds and the step off "c" at position 1 fails, so the error
  // arises in the middle of a walk that has already given rows.
  advancing.back().fail_advance_at(1);
  auto advanced = walk_all(advancing);
  ASSERT_FALSE(advanced.has_value());
  EXPECT_EQ(advanced.error().to_string(), "failed to read table source: injected advance");
}

// The walk over `inputs` equals a stable sort of `model` (each row with its
// input's index) by internal key, ties by input index; the heap form serves
// more than four inputs; each source's advance count ends at its row count.
void expect_walk_is_stable_sort(std::vector<test::MemtableCompactionInput>& inputs,
                                std::vector<std::pair<TableRow, size_t>> model, const std::vector<uint64_t>& sizes,
                                const std::string& label) {
  // The callers keep internal keys unique within an input, so key and input index together leave
  // no ties and the expected order is fully fixed.
  std::stable_sort(model.begin(), model.end(), [](const auto& a, const auto& b) {
    return a.first.internal_key() < b.first.internal_key() ||
           (a.first.internal_key() == b.first.internal_key() && a.second < b.second);
  });
  auto list = test::input_list(inputs);
  auto merge = TableCompactionMergeCursor::create(list);
  ASSERT_TRUE(merge.has_value()) << label;
  EXPECT_EQ(merge->uses_heap(), inputs.size() > 4) << label;
  size_t at = 0;
  while (const TableRow* row = merge->selected_row()) {
    // Stops a walk that gives too many rows before model[at] reads past the end; a walk that gives
    // too few is caught by the count after the loop.
    ASSERT_LT(at, model.size()) << label;
    ASSERT_EQ(*row, model[at].first) << label << " step " << at;
    // Two inputs may hold equal deletion markers, which carry no input tag, so comparing rows
    // alone would not show a wrong tie-break.
    ASSERT_EQ(*merge->selected_index(), model[at].second) << label << " step " << at;
    ASSERT_TRUE(merge->advance().has_value());
    ++at;
  }
  EXPECT_EQ(at, model.size()) << label;
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(merge->sources()[i].rows_advanced, sizes[i]) << label;
}

// The walk equals a stable sort of all inputs' rows by internal key, ties by
// input index; each source's advance count ends at its row count.
TEST(TableCompactionMergeCursorTest, RandomisedWalkMatchesStableSortModel) {
  // The fixed seed makes a failing round repeatable; the round number in the label tells which one
  // it was.
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 60; ++round) {
    // Gives 0 to 8 inputs, which covers the empty merge and both forms.
    const size_t input_count = rng() % 9;
    std::vector<test::MemtableCompactionInput> inputs;
    std::vector<std::pair<TableRow, size_t>> model;
    std::vector<uint64_t> sizes;
    for (size_t i = 0; i < input_count; ++i) {
      std::vector<TableRow> rows;
      const size_t n = rng() % 12;
      for (size_t r = 0; r < n; ++r) {
        // Ten keys with four versions make 40 possible internal keys, few enough that different
        // inputs often share one and the tie rule is put to use.
        TableRow row = trow("k" + std::to_string(rng() % 10), 1 + rng() % 4, "i" + std::to_string(i));
        // A key already in this input is skipped, because the memtable input checks that each
        // insert succeeds. The same key in another input stays.
        if (std::any_of(rows.begin(), rows.end(),
                        [&](const TableRow& other) { return other.internal_key() == row.internal_key(); })) {
          continue;
        }
        rows.push_back(row);
        model.emplace_back(row, i);
      }
      // Taken from the rows kept, not from n, since skipped repeats are not walked.
      sizes.push_back(rows.size());
      inputs.emplace_back("in" + std::to_string(i), rows);
    }
    expect_walk_is_stable_sort(inputs, std::move(model), sizes, "round " + std::to_string(round));
  }
}

// Input shapes where one input hands out long runs (a level's disjoint
// tables), alone or under sparse overlapping inputs, and one key's versions
// spread over many inputs; deletion markers throughout. The walk, linear or
// heap, must equal the stable sort of all rows by internal key, ties by input
// index.
TEST(TableCompactionMergeCursorTest, RunShapedInputsWalkAsStableSortModel) {
  struct Shape {
    const char* name;
    size_t sparse_inputs;   // inputs with random keys over the whole range
    size_t run_inputs;      // inputs each holding one run of consecutive keys
    size_t version_inputs;  // inputs each holding versions of one shared key
  };
  const Shape shapes[] = {
      {"disjoint runs", 0, 9, 0},
      {"sparse inputs over runs", 3, 6, 0},
      {"one key across inputs", 0, 0, 7},
      {"everything", 2, 4, 3},
      {"two runs", 0, 2, 0},
      {"sparse input over runs", 1, 3, 0},
      {"one key across few inputs", 0, 0, 3},
      {"few of everything", 1, 2, 1},
  };
  constexpr size_t kRunLength = 40;
  for (const Shape& shape : shapes) {
    // The three counts go into the seed, so each shape draws its own repeatable sequence.
    std::mt19937_64 rng(0x5eed0000 + shape.sparse_inputs * 100 + shape.run_inputs * 10 + shape.version_inputs);
    const size_t run_count = shape.run_inputs;
    // Shuffled so that input order does not follow key order; otherwise walking the inputs one
    // after another would pass for a merge of disjoint runs.
    std::vector<size_t> run_order(run_count);
    for (size_t i = 0; i < run_count; ++i) run_order[i] = i;
    std::shuffle(run_order.begin(), run_order.end(), rng);
    auto key_at = [](size_t n) {
      char text[24];
      // Zero padding makes byte order match number order: without it "k10" would sort before "k9"
      // and the runs would not be consecutive.
      std::snprintf(text, sizeof text, "k%06zu", n);
      return std::string(text);
    };
    auto make_row = [&](const std::string& key, uint64_t version, size_t input) {
      const std::string value = "i" + std::to_string(input);
      return rng() % 5 == 0 ? TableRow(test::tombstone(test::pkey(key), version))
                            : TableRow(test::row(test::pkey(key), version, value));
    };
    std::vector<test::MemtableCompactionInput> inputs;
    std::vector<std::pair<TableRow, size_t>> model;
    std::vector<uint64_t> sizes;
    const size_t total = shape.sparse_inputs + shape.run_inputs + shape.version_inputs;
    for (size_t i = 0; i < total; ++i) {
      std::vector<TableRow> rows;
      // Adds a row to this input and to the model unless its key is already here. The model takes
      // its copy first, as the row is then moved away.
      auto add = [&](TableRow row) {
        for (const TableRow& other : rows) {
          if (other.internal_key() == row.internal_key()) return;
        }
        model.emplace_back(row, i);
        rows.push_back(std::move(row));
      };
      if (i < shape.sparse_inputs) {
        // The range reaches one run length past the last run: with 6 runs, keys go from 0 to 279
        // while the runs end at 239, so sparse inputs can also outlast the runs.
        for (int r = 0; r < 30; ++r) add(make_row(key_at(rng() % (kRunLength * (run_count + 1))), 1 + rng() % 3, i));
      } else if (i < shape.sparse_inputs + shape.run_inputs) {
        // A run numbered 3 holds keys 120 to 159, so no two runs share a key.
        const size_t first = run_order[i - shape.sparse_inputs] * kRunLength;
        for (size_t k = first; k < first + kRunLength; ++k) add(make_row(key_at(k), 1 + rng() % 3, i));
      } else {
        // Versions of one key, some equal across inputs, with neighbours either side.
        for (int r = 0; r < 6; ++r) add(make_row("hot", 1 + rng() % 8, i));
        add(make_row("hos", 1, i));
        add(make_row("hou", 1, i));
      }
      sizes.push_back(rows.size());
      inputs.emplace_back("in" + std::to_string(i), rows);
    }
    expect_walk_is_stable_sort(inputs, std::move(model), sizes, shape.name);
  }
}

// A failing step in the heap form drops that input and the walk goes on with
// the others, as a failed input would in the linear form.
TEST(TableCompactionMergeCursorTest, HeapFormFailedStepLeavesOthersWalking) {
  std::vector<ListCompactionInput> inputs;
  for (size_t i = 0; i < 6; ++i) {
    const std::string tag = std::to_string(i);
    inputs.emplace_back("in" + tag, std::vector{trow("a" + tag, 1), trow("b" + tag, 1)});
  }
  // Fails the step off the first row, "a0", so "b0" is never reached.
  inputs[0].fail_advance_at(0);
  auto merge = TableCompactionMergeCursor::create(test::input_list(inputs));
  ASSERT_TRUE(merge.has_value());
  ASSERT_TRUE(merge->uses_heap());
  EXPECT_EQ(merge->selected_index(), 0u);
  // The failure is reported once, by this call; the later advances succeed.
  EXPECT_FALSE(merge->advance().has_value());
  std::vector<size_t> order;
  while (merge->selected_row() != nullptr) {
    order.push_back(*merge->selected_index());
    ASSERT_TRUE(merge->advance().has_value());
  }
  // The "a" rows of inputs 1 to 5 come first and then their "b" rows, with input 0 gone from both
  // rounds.
  EXPECT_EQ(order, (std::vector<size_t>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
}

TEST(TableCompactionIndexHeapTest, IgnoresIndicesOutsideOrWithoutRows) {
  std::vector<ListCompactionInput> inputs;
  inputs.emplace_back("a", std::vector{trow("a", 1)});
  inputs.emplace_back("b", std::vector<TableRow>{});
  auto merge = TableCompactionMergeCursor::create(test::input_list(inputs));
  ASSERT_TRUE(merge.has_value());
  TableCompactionIndexHeap heap;
  // A view of the merge's own sources, which the heap reads to compare rows; `merge` has to
  // outlive it.
  std::span<const TableCompactionSourceCursor> sources(merge->sources());
  // There are two sources, so index 5 is out of range, and source 1 has no current row; both
  // pushes leave the heap empty.
  heap.push(5, sources);
  heap.push(1, sources);
  EXPECT_EQ(heap.size(), 0u);
  heap.push(0, sources);
  EXPECT_EQ(heap.top(), 0u);
  EXPECT_EQ(heap.pop(sources), 0u);
  // Popping an empty heap gives no index.
  EXPECT_FALSE(heap.pop(sources).has_value());
}

}  // namespace
}  // namespace morvex::storage::table
