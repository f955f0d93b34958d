// Builds a real BranchReadView from a read model: rows placed in the active
// memtable, frozen memtables and tables (written through the table encoder and
// opened lazily over an in-memory byte source, so table reads can be counted),
// and inherited layers of tables of their source branches.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "branch_read_workload.h"
#include "fixtures/table_build.h"
#include "fixtures/table_sources.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_table_descriptor.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/mutable_table.h"

namespace morvex::test {

// The view together with the byte sources behind its tables. The readers share these source
// objects, so reads made through the view show up in the counts here.
struct BuiltView {
  std::shared_ptr<storage::branch::BranchReadView> view;
  std::vector<std::shared_ptr<BytesTableSource>> sources;  // every table's byte source

  // Adds up the reads of all sources since their counts were last reset.
  uint64_t table_reads() const {
    uint64_t n = 0;
    for (const auto& s : sources) n += s->reads();
    return n;
  }
  // Call this just before the read to be measured, or the total includes earlier reads through the
  // same view.
  void reset_reads() {
    for (auto& s : sources) s->reset_counts();
  }
};

// Turns a read model into a view and writes the result to the BuiltView it was given. It keeps
// only a reference, so that object must outlive the builder. Sources are appended and never
// removed, so a second build with the same output adds to the list, while the view is replaced.
class ViewBuilder {
 public:
  explicit ViewBuilder(BuiltView& out) : out_(out) {}

  // One table of `owner` at `level` holding `rows` (any order).
  storage::branch::BranchOwnedTable table(const core::BranchId& owner, uint8_t level,
                                          std::vector<storage::StorageRow> rows, bool with_filter = true) {
    using namespace storage::table;
    // The caller may pass any order, so the rows are sorted first. Both the encoded table and the
    // summary extras are then made from this one sorted list.
    storage::sort_rows_in_table_order(rows);
    std::vector<TableRow> table_rows;
    for (auto& r : rows) table_rows.emplace_back(r);
    // Names are t1, t2 and so on, unique within one builder. Another builder starts again at t1.
    std::string name = "t" + std::to_string(next_identity_++);
    TestTableOptions options;
    // Without this option the table is written with no filter, so lookups in it cannot be cut
    // short by one.
    if (!with_filter) options.filter_bits_per_key.reset();
    // Small blocks make even a small table span several: five rows need three blocks, so reads can
    // be told apart by block.
    options.rows_per_block = 2;
    TestTable built = build_test_table(TableIdentity::create(name).value(), table_rows, options);
    auto source = std::make_shared<BytesTableSource>(built.bytes);
    auto reader = ImmutableTableReader::open_source(TableIdentity::create(name).value(), source, false, false);
    MORVEX_CHECK(reader.has_value(), "test table did not open");
    // Opening may already read from the source. Clearing the counts here leaves only the reads
    // made later through the view.
    source->reset_counts();
    out_.sources.push_back(source);
    // The level recorded in the descriptor must be the one the table is later placed in; build
    // passes the same number for both.
    auto descriptor = storage::branch::BranchTableDescriptor::create(name, built.facts, level);
    MORVEX_CHECK(descriptor.has_value(), "test descriptor refused");
    auto summary = TableSummaryExtras::from_rows(rows).value();
    auto owned = storage::branch::BranchOwnedTable::new_with_materialization_layer(
        owner, std::move(*descriptor), std::move(*reader), std::move(summary), std::nullopt);
    MORVEX_CHECK(owned.has_value(), "test owned table refused");
    return std::move(*owned);
  }

  // Rows may come in any order, but each insert has to be accepted; a refused one stops the test
  // at once.
  static storage::table::MutableTable memtable(const std::vector<storage::StorageRow>& rows) {
    storage::table::MutableTable m;
    for (const auto& r : rows) MORVEX_CHECK(m.insert_table_row(storage::table::TableRow(r)).has_value(), "dup row");
    return m;
  }

  // Sorts the model's rows by their source, then builds the own tables, the inherited layers and
  // the memtables, and hands them all to make_view. The model is only read, so one workload can be
  // built more than once.
  std::shared_ptr<storage::branch::BranchReadView> build(const ReadWorkload& w,
                                                         storage::branch::BranchTimestampCoverage coverage =
                                                             storage::branch::BranchTimestampCoverage::unknown()) {
    using namespace storage::branch;
    const BranchReadModel& m = w.model;
    std::vector<storage::StorageRow> active_rows;
    // Sized by the shape and not by the rows, so a frozen memtable that received no rows is still
    // created, empty. A row's source.a must be below frozen_count.
    std::vector<std::vector<storage::StorageRow>> frozen_rows(w.shape.frozen_count);
    // Keyed by level and table number. The map is walked in key order, (0,0), (0,1), (1,0), so
    // tables are appended to each level by rising number. A table without rows has no entry and is
    // never built.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<storage::StorageRow>> own_tables;
    std::vector<std::map<std::pair<uint32_t, uint32_t>, std::vector<storage::StorageRow>>> layer_tables(m.layers.size());
    for (const auto& r : m.rows) {
      switch (r.source.kind) {
        case ModelSource::Active: active_rows.push_back(r.row); break;
        case ModelSource::Frozen: frozen_rows[r.source.a].push_back(r.row); break;
        case ModelSource::Own: own_tables[{r.level, r.table}].push_back(r.row); break;
        // For an inherited row, source.a picks the layer, and level and table count within that
        // layer.
        case ModelSource::Inherited: layer_tables[r.source.a][{r.level, r.table}].push_back(r.row); break;
      }
    }
    auto levels_of = [&](const core::BranchId& owner, size_t level_count,
                         std::map<std::pair<uint32_t, uint32_t>, std::vector<storage::StorageRow>>& tables) {
      // There is at least one level, even for a shape that lists none. Each row's level must be
      // below this size, because it is used as an index.
      BranchLevels levels(std::max<size_t>(1, level_count));
      // Tables with an even number get a filter and those with an odd number get none, so a level
      // with two or more tables can mix both kinds.
      for (auto& [where, rows] : tables)
        levels[where.first].push_back(table(owner, static_cast<uint8_t>(where.first), std::move(rows), where.second % 2 == 0));
      return levels;
    };
    BranchLevels own = levels_of(m.branch, w.shape.own_tables_per_level.size(), own_tables);
    std::vector<BranchInheritedLayer> layers;
    for (size_t i = 0; i < m.layers.size(); ++i) {
      // The tables of a layer belong to its source branch, not to the branch that reads them.
      BranchLevels tables = levels_of(m.layers[i].source_branch, w.shape.layer_tables_per_level[i].size(), layer_tables[i]);
      // Counted from the tables actually built, since the shape may list tables that received no
      // rows.
      uint64_t count = 0;
      for (const auto& l : tables) count += l.size();
      auto layer = BranchInheritedLayer::create(
          {m.layers[i].source_branch, core::CommitVersion(m.layers[i].fork_version), count,
           inherited_layer_status_from_byte(m.layers[i].status).value()},
          std::move(tables));
      MORVEX_CHECK(layer.has_value(), "test layer refused");
      layers.push_back(std::move(*layer));
    }
    std::vector<storage::table::FrozenTable> frozen;
    // Each frozen memtable is filled as a mutable one first and then frozen; the order of the
    // indexes is kept.
    for (const auto& rows : frozen_rows) frozen.push_back(storage::table::FrozenTable::freeze(memtable(rows)));
    return make_view(m.branch, memtable(active_rows), std::move(frozen), std::move(own), std::move(layers), coverage);
  }

  // Can be called directly with parts made by hand. build also ends here, so both ways get their
  // facts and capture state in the same manner.
  std::shared_ptr<storage::branch::BranchReadView> make_view(
      const core::BranchId& branch, storage::table::MutableTable active,
      std::vector<storage::table::FrozenTable> frozen, storage::branch::BranchLevels levels,
      std::vector<storage::branch::BranchInheritedLayer> layers,
      storage::branch::BranchTimestampCoverage coverage = storage::branch::BranchTimestampCoverage::unknown()) {
    using namespace storage::branch;
    // These facts must be taken before the parts are moved into the view below; afterwards the
    // containers no longer hold what is counted here.
    BranchRuntimeFacts facts;
    facts.branch_id = branch;
    facts.active_row_count = active.facts().row_count;
    facts.frozen_table_count = frozen.size();
    for (const auto& l : levels) facts.own_table_count += l.size();
    facts.inherited_layer_count = layers.size();
    auto view = BranchReadView::new_from_validated_state(branch, std::move(active), std::move(frozen),
                                                         std::move(levels), std::move(layers), facts);
    MORVEX_CHECK(view.has_value(), "test view refused");
    // Attached while the view is still a local value, before it moves into the shared pointer that
    // callers receive.
    view->attach_capture_state(std::nullopt, coverage, BranchViewTimeline{});
    out_.view = std::make_shared<BranchReadView>(std::move(*view));
    return out_.view;
  }

 private:
  BuiltView& out_;
  uint64_t next_identity_ = 1;
};

}  // namespace morvex::test
