// Building, publishing and proving the level-0 outputs of a durable flush.
#include "storage/lifecycle/rewrite/flush_durable_build.h"

#include <algorithm>
#include <ranges>
#include <tuple>

#include "storage/backend/publish_outcome.h"
#include "storage/branch/branch_level_one_spans.h"
#include "storage/layout.h"
#include "storage/lifecycle/rewrite/flush_artifact.h"
#include "storage/lifecycle/rewrite/flush_errors.h"
#include "storage/lifecycle/rewrite/flush_timeline_rows.h"
#include "storage/table/immutable_table_builder.h"

namespace morvex::storage::lifecycle {

namespace {

bool publish_refused_as_existing(const service::TableObjectServiceError& error) {
  if (error.kind() != service::TableObjectServiceError::Kind::Publish) return false;
  const auto* publish = error.source_as<backend::PublishError>();
  return publish != nullptr && publish->kind() == backend::PublishFailureKind::PreconditionFailed;
}

LifecycleResult<ObjectName> flush_object_name(const core::BranchId& branch_id, uint8_t level,
                                              std::string_view component) {
  auto name = ObjectLayout::table_object(core::to_string(branch_id), level, component);
  if (!name) return std::unexpected(flush_table_service_error(service::TableObjectServiceError::layout(name.error())));
  return std::move(*name);
}

// Stored bytes a row takes in a flush output, with a share of the block
// frame and index entry that a row as large as a block has to itself.
uint64_t flush_row_bytes(const table::LentTableRows& rows, size_t r) {
  constexpr uint64_t kBlockShareBytes = 64;
  return rows.internal_key(r).size() + rows.value_size(r) + table::kStoredRowFixedBytes + kBlockShareBytes;
}

// Bytes a row's entry takes in an output: its internal key twice over (the
// entry's key, then the stored row's physical key and version), the value,
// the stored row's fixed fields and the entry's two lengths.
uint64_t flush_entry_bytes(const table::LentTableRows& rows, size_t r) {
  return 2 * rows.internal_key(r).size() + rows.value_size(r) + table::kStoredRowFixedBytes + 8;
}

// Where the rows are cut into outputs: at the level-1 zone cuts, and inside a
// zone wherever the next physical key would take its output past
// `output_bytes_cap` (none: no size cuts). Versions of one key stay together.
std::vector<size_t> flush_cut_positions(const table::LentTableRows& rows,
                                        std::span<const table::TablePhysicalKeyBytes> zone_cuts,
                                        std::optional<uint64_t> output_bytes_cap) {
  const auto physical_key = [&](size_t r) { return table::physical_key_part(rows.internal_key(r)); };
  std::vector<size_t> zone_ends;
  size_t position = 0;
  for (const auto& cut : zone_cuts) {
    const auto after = std::views::iota(position, rows.size());
    const auto first_at_cut = std::ranges::partition_point(
        after, [&](size_t r) { return table::compare_key_bytes(physical_key(r), cut.span()) < 0; });
    position = first_at_cut == after.end() ? rows.size() : *first_at_cut;
    zone_ends.push_back(position);
  }
  zone_ends.push_back(rows.size());

  std::vector<size_t> cuts;
  size_t begin = 0;
  for (size_t end : zone_ends) {
    uint64_t bytes = 0;
    for (size_t r = begin; r < end; ++r) {
      const uint64_t row_bytes = flush_row_bytes(rows, r);
      const bool new_key = r > begin && table::compare_key_bytes(physical_key(r - 1), physical_key(r)) != 0;
      if (output_bytes_cap && new_key && bytes + row_bytes > *output_bytes_cap) {
        cuts.push_back(r);
        bytes = 0;
      }
      bytes += row_bytes;
    }
    if (end != rows.size()) cuts.push_back(end);
    begin = end;
  }
  return cuts;
}

// One output of a frozen memtable, encoded from `rows[begin, end)` (the
// memtable's rows with its commits' timeline rows, in key order).
LifecycleResult<table::BuiltTableArtifact> build_flush_artifact(const FlushFrozenRequest& request,
                                                                const table::LentTableRows& rows, size_t begin,
                                                                size_t end, std::optional<uint32_t> data_block_bytes,
                                                                format::table::TableBlockCodec codec) {
  uint64_t commit_min = UINT64_MAX;
  uint64_t commit_max = 0;
  uint64_t entry_bytes = 0;
  uint64_t physical_key_bytes = 0;
  for (size_t r = begin; r < end; ++r) {
    const uint64_t version = rows.commit_version(r).get();
    commit_min = std::min(commit_min, version);
    commit_max = std::max(commit_max, version);
    entry_bytes += flush_entry_bytes(rows, r);
    physical_key_bytes += table::physical_key_part(rows.internal_key(r)).size();
  }
  MORVEX_ASSIGN_OR_RETURN(auto identity, flush_table_identity(request, end - begin, commit_min, commit_max,
                                                              rows.internal_key(begin), rows.internal_key(end - 1)));
  MORVEX_ASSIGN_OR_RETURN(auto builder, flush_table_builder(data_block_bytes, codec));
  // The outputs are published and reopened from their bytes: no row copies.
  builder.keep_rows = false;
  // Sized once: regrowing a table-sized buffer costs more than encoding into
  // it. A reservation only claims address space, so it errs high: an eighth
  // over the entries covers block frames, index, filter and footer.
  builder.expected_table_bytes = entry_bytes + entry_bytes / 8 + (uint64_t{64} << 10);
  builder.expected_rows = end - begin;
  builder.expected_physical_key_bytes = physical_key_bytes;
  // Streamed from the lent rows: a memtable is encoded in place, and the
  // made timeline rows from the list's own bytes.
  auto streaming = builder.begin_streaming(std::move(identity));
  if (!streaming) return std::unexpected(flush_table_error(std::move(streaming).error()));
  for (size_t r = begin; r < end; ++r) {
    const table::TableRow* held = rows.held(r);
    auto appended = held != nullptr ? streaming->append(*held) : streaming->append_lent(rows[r]);
    if (!appended) return std::unexpected(flush_table_error(std::move(appended).error()));
  }
  auto artifact = std::move(*streaming).finish();
  if (!artifact) return std::unexpected(flush_table_error(std::move(artifact).error()));
  return std::move(*artifact);
}

// The row ranges of the outputs, in key order; none is empty.
std::vector<std::pair<size_t, size_t>> flush_output_ranges(const branch::BranchLocalState& state,
                                                           const table::LentTableRows& rows,
                                                           std::optional<uint64_t> output_bytes_cap) {
  const auto spans = branch::level_one_physical_spans(state.levels());
  const std::vector<table::TablePhysicalKeyBytes> zone_cuts =
      spans.empty() ? std::vector<table::TablePhysicalKeyBytes>() : flush_zone_cut_keys(rows, spans);
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t position = 0;
  for (size_t cut : flush_cut_positions(rows, zone_cuts, output_bytes_cap)) {
    if (position != cut) ranges.emplace_back(position, cut);
    position = cut;
  }
  if (position != rows.size()) ranges.emplace_back(position, rows.size());
  return ranges;
}

}  // namespace

LifecycleResult<PublishedOrAdopted> publish_or_load_existing(const service::TableObjectService& service,
                                                             const core::BranchId& branch_id, uint8_t level,
                                                             std::string_view component, format::ByteSpan bytes,
                                                             const table::TableRuntimeFacts& facts,
                                                             OutputProof proof) {
  auto component_identity = table::TableIdentity::create(std::string(component));
  if (!component_identity) return std::unexpected(flush_table_error(std::move(component_identity).error()));
  auto created = proof == OutputProof::RowsCheckedAfter
                     ? service.publish_built(branch_id, level, *component_identity, bytes, facts)
                     : service.publish_create(branch_id, level, *component_identity, bytes);
  if (created) return PublishedOrAdopted{std::move(*created), false};
  if (!publish_refused_as_existing(created.error())) return std::unexpected(flush_table_service_error(created.error()));
  MORVEX_ASSIGN_OR_RETURN(auto name, flush_object_name(branch_id, level, component));
  service::TableObjectFacts adopted{std::move(name),        facts.byte_count(), facts.row_count(),
                                    facts.commit_min(),     facts.commit_max(), facts.data_block_count()};
  return PublishedOrAdopted{std::move(adopted), true};
}

LifecycleResult<void> adopted_output_swept(const service::TableObjectService& service, bool adopted,
                                           const ObjectName& object) {
  if (!adopted) return {};
  auto exists = service.object_exists(object);
  if (exists && !*exists) return std::unexpected(LifecycleError::rewrite_output_raced_sweep(object));
  return {};
}

LifecycleResult<std::optional<PreparedDurableFlush>> prepare_durable_flush_with_budget(
    const branch::BranchLocalState& state, const service::TableObjectService& publisher,
    const service::TableObjectService& reader_service, const FlushFrozenRequest& request,
    const StorageBudgetLedger* budget, std::optional<uint32_t> data_block_bytes,
    format::table::TableBlockCodec codec, InFlightOutputsGuard* in_flight_guard) {
  const auto& frozen = state.frozen();
  MORVEX_ASSIGN_OR_RETURN(const auto selected, frozen_index_to_flush(request, state.branch_id(), frozen.size()));
  if (!selected) return std::optional<PreparedDurableFlush>();
  const size_t index = *selected;
  const table::FrozenTable& memtable = frozen[index];
  const auto frozen_identity = branch::FrozenMemtableIdentity::of(memtable);

  // The memtable's rows are lent in place: `memtable` is sealed and held by
  // `state` until this returns.
  const std::vector<const table::TableRow*> held_rows = memtable.lend_rows();
  MORVEX_ASSIGN_OR_RETURN(const table::LentTableRows rows, lent_rows_with_commit_timelines(held_rows));
  const uint64_t derived_rows = rows.size() - memtable.facts().row_count;
  // Half the artifact pool per output leaves room for the encoding's own
  // overhead and for another build's artifact in flight.
  std::optional<uint64_t> output_bytes_cap;
  if (budget != nullptr) output_bytes_cap = std::max<uint64_t>(budget->budget().generated_artifact_bytes / 2, 1);
  // One output at a time is built, published and opened, and its encoded
  // bytes dropped before the next is built: the memtable's outputs never sit
  // in memory together.
  std::vector<PreparedFlushOutput> outputs;
  std::vector<PublishedFlushOutput> published;
  std::vector<ObjectName> adopted_names;
  std::vector<std::tuple<size_t, size_t, size_t>> adopted_ranges;  // (output, begin, end)
  bool rows_differ = false;
  auto not_installed = [&](LifecycleError error) -> LifecycleResult<std::optional<PreparedDurableFlush>> {
    return std::optional<PreparedDurableFlush>(
        published_not_installed_flush_outputs(request, index, frozen_identity, published, std::move(error)));
  };
  for (const auto& [begin, end] : flush_output_ranges(state, rows, output_bytes_cap)) {
    MORVEX_ASSIGN_OR_RETURN(table::BuiltTableArtifact artifact,
                            build_flush_artifact(request, rows, begin, end, data_block_bytes, codec));
    const table::TableIdentity identity = artifact.facts.identity();
    if (budget != nullptr) {
      MORVEX_TRY(budget->check_available(StorageBudgetPool::GeneratedArtifact, artifact.bytes.size(), 0,
                                         "flush artifact exceeds generated artifact budget"));
      MORVEX_TRY(budget->check_available(StorageBudgetPool::TableReader, artifact.metadata_resident_bytes, 1,
                                         "flush table reader exceeds storage budget"));
    }
    const std::string component = request.table_object_id + "-" + identity.str();
    if (in_flight_guard != nullptr) {
      auto name = ObjectLayout::table_object(core::to_string(request.branch_id), request.level, component);
      if (!name) {
        return std::unexpected(
            LifecycleError::lower_layer_with(LifecycleLowerLayer::Layout, "layout failed", std::move(name).error()));
      }
      in_flight_guard->reserve(std::move(*name));
    }
    // The rows are proved below, from the builder's facts or, for an adopted object, read back: no decode
    // before the publish.
    auto publication = publish_or_load_existing(publisher, request.branch_id, request.level, component,
                                                artifact.bytes, artifact.facts, OutputProof::RowsCheckedAfter);
    if (!publication) {
      if (published.empty()) return std::unexpected(std::move(publication).error());
      return not_installed(std::move(publication).error());
    }
    const service::TableObjectFacts& object_facts = publication->object_facts;
    published.emplace_back(artifact.facts, object_facts);

    auto reader = reader_service.open_reader(identity, object_facts, false, false);
    if (!reader) {
      MORVEX_TRY(adopted_output_swept(publisher, publication->adopted, object_facts.object));
      return not_installed(flush_table_read_error(std::move(reader).error()));
    }
    auto table = branch_owned_table(request.branch_id, identity, std::move(*reader), std::move(artifact.summary));
    if (!table) return not_installed(std::move(table).error());
    if (publication->adopted) {
      adopted_names.push_back(object_facts.object);
      adopted_ranges.emplace_back(outputs.size(), begin, end);
    } else if (!(table->facts() == artifact.facts) ||
               !reader_service.require_exact_bytes(object_facts, artifact.bytes).has_value()) {
      rows_differ = true;
    } else {
      // Streamed here and published create-only: its rows are rows [begin, end).
      *table = table->with_streamed_versions(branch::StreamedCommitVersions::of_rows(rows, begin, end));
    }
    outputs.push_back(PreparedFlushOutput{std::move(*table), artifact.facts, object_facts});
  }

  // An object this flush created is proved without decoding a block: its
  // builder encoded exactly rows [begin, end) (it counted them and named their
  // end keys and commit range in its facts), the reader opened from the
  // stored object found those facts in its footer and properties, and the
  // stored bytes equal the encoded bytes, compared a slice at a time. That is
  // what decoding every stored row and comparing it with the rows proved,
  // with the encoder's own faithfulness left to its tests. An adopted object
  // was written by another build: its rows are read back from its object
  // once, which proves them and warms free cache room.
  for (const auto& [output, begin, end] : adopted_ranges) {
    if (rows_differ) break;
    rows_differ = !branch::rows_match_table_range(outputs[output].table, rows, begin, end,
                                                  branch::RowProofBlocks::WarmFreeCacheRoom);
  }
  if (rows_differ) {
    for (const auto& name : adopted_names) MORVEX_TRY(adopted_output_swept(publisher, true, name));
    return not_installed(LifecycleError::maintenance_task_failed("flush artifact rows do not match the frozen table"));
  }
  return std::optional<PreparedDurableFlush>(
      PreparedDurableFlush{request, std::move(outputs), index, frozen_identity, derived_rows});
}

}  // namespace morvex::storage::lifecycle
