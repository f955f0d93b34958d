// BranchMaterializationBuilder: the streaming pass over an inherited layer's
// tables (rows newer than the fork dropped, rows re-keyed to this branch,
// duplicates dropped, rows the branch already reads from a nearer source
// checked), the preparation of output tables from it, and the level-0 tables
// opened over what a build made. None of these change the state.
#include "storage/branch/branch_materialization_builder.h"

#include <utility>

#include "storage/branch/branch_identity.h"
#include "core/saturating.h"
#include "storage/branch/branch_key_history.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/materialization_table_source.h"
#include "storage/table/compaction_merge_cursor.h"
#include "storage/table/streaming_artifact_builder.h"

namespace morvex::storage::branch {

namespace {

using branch_error::InvalidInheritedLayer;

constexpr std::string_view kLayerMustExist = "materialization layer index must exist";
constexpr std::string_view kUnavailable = "unavailable inherited layers cannot be materialized";
// One message covers a differing row, a stream that runs past the artifacts and artifacts that
// hold more rows than the stream.
constexpr std::string_view kCandidateChanged = "materialization candidate changed after output publication";

// Walks the rows of tables built earlier, in order, against the rows a
// verify-mode stream keeps.
class PreparedMaterializationArtifactVerifier {
 public:
  // Only a span is kept, so the artifacts must outlive the verifier.
  explicit PreparedMaterializationArtifactVerifier(std::span<const table::BuiltTableArtifact> artifacts)
      : artifacts_(artifacts) {}

  Result<void, BranchRuntimeError> verify_row(const StorageRow& row) {
    // A loop rather than a single test, so that artifacts without rows are stepped over. With
    // artifacts of 2, 0 and 1 rows, the third call loads the empty one and then the last. The
    // first call also enters here, as no rows are loaded yet.
    while (position_ >= rows_.size()) {
      if (next_artifact_ >= artifacts_.size()) return std::unexpected(InvalidInheritedLayer{kCandidateChanged});
      MORVEX_TRY(load_next_artifact());
    }
    // Whole rows are compared by position, so the same rows in another order fail as well.
    if (!(rows_[position_].row() == row)) return std::unexpected(InvalidInheritedLayer{kCandidateChanged});
    ++position_;
    return {};
  }

  // Every prepared row must have been matched; a further artifact without
  // rows is allowed.
  Result<void, BranchRuntimeError> finish() {
    // Rows left over in the loaded artifact mean that the stream ended early.
    if (position_ < rows_.size()) return std::unexpected(InvalidInheritedLayer{kCandidateChanged});
    while (next_artifact_ < artifacts_.size()) {
      MORVEX_TRY(load_next_artifact());
      if (!rows_.empty()) return std::unexpected(InvalidInheritedLayer{kCandidateChanged});
    }
    return {};
  }

 private:
  // The rows are read back from the encoded bytes, which are what was published.
  Result<void, BranchRuntimeError> load_next_artifact() {
    const table::BuiltTableArtifact& artifact = artifacts_[next_artifact_++];
    // The rows are read straight through with no point lookups, so building a bloom filter would
    // be wasted work.
    MORVEX_ASSIGN_OR_RETURN(table::ImmutableTableReader reader,
                            table::ImmutableTableReader::open_bytes(artifact.facts.identity(), artifact.bytes,
                                                                    /*skip_bloom_build=*/true,
                                                                    /*deny_full_materialization=*/false));
    MORVEX_ASSIGN_OR_RETURN(table::TableRowSpan rows, reader.rows());
    // The rows are copied because `reader` is local and ends with this call. One artifact's rows
    // are held at a time.
    rows_.assign(rows.begin(), rows.end());
    position_ = 0;
    return {};
  }

  std::span<const table::BuiltTableArtifact> artifacts_;
  size_t next_artifact_ = 0;
  std::vector<table::TableRow> rows_;
  size_t position_ = 0;
};

// The rows stored under exactly `key` in a memtable (respecting its sequence bound).
template <class Memtable>
void collect_memtable_rows(const Memtable& memtable, const table::TableRow& candidate,
                           std::vector<StorageRow>& out) {
  // The lookup goes by physical key and can yield rows under other internal keys; the comparison
  // below keeps only exact matches. It is a template so that active and frozen memtables can share
  // it.
  for (auto& row : memtable.physical_key_rows(candidate.row().physical_key)) {
    if (row.internal_key() == candidate.internal_key()) out.push_back(row.row());
  }
}

}  // namespace

BranchMaterializationBuilder::BranchMaterializationBuilder(const BranchLocalState& state)
    : state_(state), branch_id_(state.branch_id()) {}

const BranchInheritedLayers& BranchMaterializationBuilder::layers() const { return state_.inherited_layers(); }

Result<std::optional<BranchMaterializationPreparedOutput>, BranchRuntimeError>
BranchMaterializationBuilder::prepare_materialization_output(const BranchMaterializationRequest& request) const {
  if (request.branch_id != branch_id_) {
    return std::unexpected(
        branch_error::InvalidBranchState{"materialization request branch id must match branch state"});
  }
  // An index past the end is a success without output here, whereas stream_materialization_rows
  // treats the same index as an error.
  if (request.layer_index >= layers().size()) return std::optional<BranchMaterializationPreparedOutput>();
  const BranchInheritedLayer& layer = layers().at(request.layer_index);
  const BranchMaterializationLayerTag source{layer.source_branch_id(), layer.fork_version()};
  // An index alone does not tell which layer sits there, so a caller may also name the source.
  // Both the source branch and the fork version must then agree.
  if (auto expected = request.expected_source_identity(); expected && *expected != source) {
    return std::unexpected(InvalidInheritedLayer{"materialization request source identity must match target layer"});
  }
  BranchMaterializationPreparedOutput prepared;
  prepared.branch_id = branch_id_;
  prepared.source_branch_id = source.source_branch_id;
  prepared.fork_version = source.fork_version;
  prepared.layer_index = request.layer_index;
  prepared.expected_source_identity = source;
  // Materialized returns early with the identifying fields set and no tables built. Materializing
  // is handled like Available, which lets an interrupted attempt be repeated.
  switch (layer.status()) {
    case BranchInheritedLayerStatus::Unavailable: return std::unexpected(InvalidInheritedLayer{kUnavailable});
    case BranchInheritedLayerStatus::Materialized: return std::optional(std::move(prepared));
    case BranchInheritedLayerStatus::Available:
    case BranchInheritedLayerStatus::Materializing: break;
  }
  // Tables an earlier attempt installed: counted, and numbered past, so a
  // retried build never reuses one of their identities.
  uint64_t first_output_number = 0;
  for (const auto& level : state_.levels()) {
    for (const auto& table : level) {
      // Tables are recognised by their layer tag, at whatever level they now sit.
      if (table.materialization_layer() != source) continue;
      core::saturating_increment(prepared.existing_replacement_tables);
      prepared.existing_replacement_rows = core::saturating_add(prepared.existing_replacement_rows, table.row_count());
      // A tagged table whose identity yields no output number for this prefix and index is still
      // counted above, but does not move the numbering. If numbers 0, 1 and 4 are found, the new
      // tables start at 5.
      if (auto n = materialized_table_output_index(table.identity(), request.output_identity_prefix,
                                                   request.layer_index)) {
        first_output_number = std::max(first_output_number, core::saturating_add(*n, 1));
      }
    }
  }
  MORVEX_ASSIGN_OR_RETURN(
      MaterializedRows streamed,
      stream_materialization_rows(request.layer_index,
                                  MaterializationStreamMode::build(request.output_identity_prefix, first_output_number)));
  prepared.artifacts = std::move(streamed.artifacts);
  prepared.summary = streamed.summary;
  prepared.rows_skipped_after_fork = streamed.summary.rows_skipped_after_fork;
  prepared.duplicate_rows = streamed.summary.duplicate_rows;
  return std::optional(std::move(prepared));
}

Result<MaterializedRows, BranchRuntimeError> BranchMaterializationBuilder::stream_materialization_rows(
    size_t layer_index, const MaterializationStreamMode& mode) const {
  if (layer_index >= layers().size()) return std::unexpected(InvalidInheritedLayer{kLayerMustExist});
  const BranchInheritedLayer& layer = layers().at(layer_index);

  // Shared with the sources, which count the rows they skip past the fork while the merge pulls
  // from them. That count is therefore complete only once the merge has ended.
  auto counters = std::make_shared<MaterializationCounters>();
  const MaterializationRewrite rewrite{layer.source_branch_id(), branch_id_, layer.fork_version()};
  std::vector<MaterializationTableSource> sources;
  for (const auto& level : layer.owned_levels()) {
    for (const auto& table : level) {
      // The current size serves as the source's ordinal, so numbering runs on across levels: 0, 1,
      // 2 and so forth.
      MORVEX_ASSIGN_OR_RETURN(MaterializationTableSource source,
                              MaterializationTableSource::create(sources.size(), table, counters, rewrite));
      sources.push_back(std::move(source));
    }
  }
  // Pointers are collected only after the last source has been added, because a growing vector may
  // move its elements. `sources` must not change from here until the merge is done.
  std::vector<const table::TableCompactionInput*> inputs;
  inputs.reserve(sources.size());
  for (const auto& source : sources) inputs.push_back(&source);

  // Exactly one of these two is engaged, according to the mode, and the rest of the function tests
  // `verifier` to tell which.
  std::optional<table::TableStreamingArtifactBuilder> builder;
  std::optional<PreparedMaterializationArtifactVerifier> verifier;
  if (const auto* build = std::get_if<MaterializationStreamMode::Build>(&mode.mode)) {
    // A table's identity depends on its ordinal and not on its rows: with a first number of 5,
    // ordinals 0, 1 and 2 become 5, 6 and 7.
    builder.emplace(materialization_table_builder(), kMaterializationRowsPerTable,
                    [prefix = build->output_identity_prefix, first = build->first_output_number, layer_index](
                        size_t ordinal, std::span<const table::TableRow>) {
                      return table::TableIdentity::create(
                          materialized_table_output_identity(prefix, layer_index, core::saturating_add(first, ordinal)));
                    });
  } else {
    verifier.emplace(std::get<MaterializationStreamMode::Verify>(mode.mode).artifacts);
  }

  MORVEX_ASSIGN_OR_RETURN(table::TableCompactionMergeCursor merge, table::TableCompactionMergeCursor::create(inputs));
  MaterializedRowsSummary summary;
  // Rows of one internal key arrive one after the other, so the first row of
  // the current key is all the duplicate check needs to remember.
  std::optional<table::TableRow> first_of_key;
  while (const table::TableRow* selected = merge.selected_row()) {
    // A copy is needed, since the row is remembered beyond the next advance and may be moved into
    // the builder.
    table::TableRow candidate = *selected;
    // The same key in three tables gives one candidate and two duplicates, provided all three rows
    // are equal. Unequal rows under one internal key fail the whole pass, as nothing here could
    // choose between them.
    if (first_of_key && first_of_key->internal_key() == candidate.internal_key()) {
      if (!(first_of_key->row() == candidate.row())) {
        return std::unexpected(
            InvalidInheritedLayer{"materialized inherited rows must not contain divergent duplicate internal keys"});
      }
      core::saturating_increment(summary.duplicate_rows);
      core::saturating_increment(counters->duplicate_rows);
      // Each path that continues the loop must advance the merge itself, or the same row would be
      // selected again without end.
      MORVEX_TRY(merge.advance());
      continue;
    }
    // Set before the nearer sources are consulted, so further copies of a key that is dropped
    // below are still caught above without repeating the lookups.
    first_of_key = candidate;

    MORVEX_ASSIGN_OR_RETURN(std::vector<StorageRow> nearer, higher_precedence_rows(layer_index, candidate));
    // One equal row among those found is enough to drop the candidate. This also makes a retry
    // build only what is left: rows that an earlier attempt installed are found in the own levels
    // and counted as duplicates. For the same reason, a verify pass must run before the artifacts'
    // tables are installed, or their rows would be dropped here and finish() would fail.
    if (!nearer.empty()) {
      bool identical = false;
      for (const auto& row : nearer) identical = identical || row == candidate.row();
      if (!identical) {
        return std::unexpected(
            InvalidInheritedLayer{"materialized inherited rows must not collide with higher-precedence rows"});
      }
      core::saturating_increment(summary.duplicate_rows);
      core::saturating_increment(counters->duplicate_rows);
      MORVEX_TRY(merge.advance());
      continue;
    }

    // Recorded before the push below, which moves the candidate away.
    summary.record_row(candidate.internal_key(), candidate.row());
    if (verifier) {
      MORVEX_TRY(verifier->verify_row(candidate.row()));
    } else {
      MORVEX_TRY(builder->push(std::move(candidate)));
    }
    MORVEX_TRY(merge.advance());
  }

  MaterializedRows out;
  if (verifier) {
    // Catches artifacts that hold rows beyond the last one streamed, which verify_row alone cannot
    // notice.
    MORVEX_TRY(verifier->finish());
  } else {
    // Closes the last, possibly shorter table: 10000 kept rows give tables of 4096, 4096 and 1808.
    // In verify mode `out.artifacts` stays empty and only the summary is returned.
    MORVEX_ASSIGN_OR_RETURN(table::TableStreamingArtifacts built, std::move(*builder).finish());
    out.artifacts = std::move(built.artifacts);
  }
  summary.rows_skipped_after_fork = counters->rows_skipped_after_fork;
  out.summary = summary;
  return out;
}

Result<std::vector<StorageRow>, BranchRuntimeError> BranchMaterializationBuilder::higher_precedence_rows(
    size_t layer_index, const table::TableRow& candidate) const {
  std::vector<StorageRow> found;
  // The candidate already carries this branch's key, so memtables and own tables can be searched
  // with it directly.
  collect_memtable_rows(state_.active(), candidate, found);
  for (const auto& memtable : state_.frozen()) collect_memtable_rows(memtable, candidate, found);
  for (const auto& level : state_.levels()) {
    for (const auto& table : level) {
      MORVEX_ASSIGN_OR_RETURN(std::optional<table::TableRow> row, table.reader().try_get_exact(candidate.internal_key().span()));
      if (row) found.push_back(row->row());
    }
  }
  constexpr std::string_view kRewriteFailed = "closer inherited row branch rewrite failed";
  // Only layers nearer than the target are searched: for index 2 these are 0 and 1, and for index
  // 0 there are none.
  for (size_t i = 0; i < layer_index; ++i) {
    const BranchInheritedLayer& closer = layers().at(i);
    switch (closer.status()) {
      // A Materialized layer has been replaced by own tables, and those were searched above.
      case BranchInheritedLayerStatus::Materialized: continue;
      case BranchInheritedLayerStatus::Unavailable:
        // Whether this layer holds the key cannot be determined, so the pass fails instead of
        // assuming that it does not.
        return std::unexpected(
            InvalidInheritedLayer{"unavailable closer inherited layers cannot be used for materialization"});
      case BranchInheritedLayerStatus::Available:
      case BranchInheritedLayerStatus::Materializing: break;
    }
    // Tables of an inherited layer are keyed by their source branch, so the candidate's key is
    // translated before the lookup. Once per layer is enough, as its tables share that source.
    auto in_source = rewrite_row_branch(candidate.row(), branch_id_, closer.source_branch_id());
    if (!in_source) return std::unexpected(InvalidInheritedLayer{kRewriteFailed});
    const auto source_key = table::TableInternalKeyBytes::from_row(*in_source);
    for (const auto& level : closer.owned_levels()) {
      for (const auto& table : level) {
        MORVEX_ASSIGN_OR_RETURN(std::optional<table::TableRow> row, table.reader().try_get_exact(source_key.span()));
        // The branch sees the closer layer only up to its fork version, inclusive: with a fork at
        // 50, a row at 50 counts and one at 51 is ignored.
        if (!row || row->row().commit_version > closer.fork_version()) continue;
        // Translated back so that the caller can compare it with the candidate. Left under the
        // source branch, an otherwise identical row would look like a collision.
        auto back = rewrite_row_branch(row->row(), closer.source_branch_id(), branch_id_);
        if (!back) return std::unexpected(InvalidInheritedLayer{kRewriteFailed});
        found.push_back(std::move(*back));
      }
    }
  }
  return found;
}

Result<std::vector<BranchOwnedTable>, BranchRuntimeError>
BranchMaterializationBuilder::materialization_tables_from_artifacts(
    size_t layer_index, BranchMaterializationLayerTag source_identity,
    std::vector<table::BuiltTableArtifact> artifacts) const {
  if (layer_index >= layers().size()) return std::unexpected(InvalidInheritedLayer{kLayerMustExist});
  std::vector<BranchOwnedTable> tables;
  tables.reserve(artifacts.size());
  for (auto& artifact : artifacts) {
    // Identity, facts and summary are taken out first, because the artifact is consumed when its
    // bytes are handed to the reader. The identity is a separate copy, so it stays usable after
    // `facts` is moved.
    const table::TableIdentity identity = artifact.facts.identity();
    table::TableRuntimeFacts facts = artifact.facts;
    table::TableSummaryExtras summary = std::move(artifact.summary);
    // Unlike in the verifier, the bloom filter is not skipped: these become tables of the branch,
    // which answer point lookups.
    MORVEX_ASSIGN_OR_RETURN(table::ImmutableTableReader reader,
                            table::ImmutableTableReader::open_bytes(identity, std::move(artifact).into_bytes(),
                                                                    /*skip_bloom_build=*/false,
                                                                    /*deny_full_materialization=*/false));
    MORVEX_ASSIGN_OR_RETURN(BranchTableDescriptor descriptor,
                            BranchTableDescriptor::create(identity.str(), std::move(facts), /*level=*/0));
    // The tag is what a later prepare_materialization_output matches on to recognise these tables
    // as this layer's replacements.
    MORVEX_ASSIGN_OR_RETURN(BranchOwnedTable table,
                            BranchOwnedTable::new_with_materialization_layer(
                                branch_id_, std::move(descriptor), std::move(reader), std::move(summary),
                                source_identity));
    tables.push_back(std::move(table));
  }
  // The tables keep the order of the artifacts. If one fails to open, those already opened are
  // discarded with the vector and the state is untouched.
  return tables;
}

}  // namespace morvex::storage::branch
