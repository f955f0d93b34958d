// One encoded immutable table together with everything its builder learned:
// the facts and summary the branch layers record, and the rows themselves, so
// that a caller can publish the bytes and install an eager in-memory reader
// over the same rows without decoding the bytes again.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "storage/format/byte_codec.h"
#include "storage/table/table_bloom_filter.h"
#include "storage/table/table_content_fingerprint.h"
#include "storage/table/table_facts.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_list.h"

namespace morvex::storage::table {

// A plain value: copying copies the bytes and the rows.
struct BuiltTableArtifact {
  format::Bytes bytes;
  TableRuntimeFacts facts;
  TableSummaryExtras summary;
  // In table order.
  std::vector<TableRow> rows;
  // The bloom filter the bytes carry, when the build kept its rows: an
  // in-memory reader over those rows takes it instead of hashing every key again.
  std::optional<TableBloomFilter> filter;
  // Set by a build that hashed its bytes as they were written instead of
  // keeping them. A build that kept no bytes has `bytes` empty either way; its
  // facts count the bytes all the same.
  std::optional<TableContentFingerprint> fingerprint;
  // The encoder's estimate of the memory a reader holds for this table's metadata.
  uint64_t metadata_resident_bytes = 0;
  // Instead of `rows`, from a build that lends a frozen memtable's rows.
  std::optional<TableRowList> lent_rows;
  // The commit version of every row encoded, in table order, from a build that
  // noted them as it streamed (a compaction output); empty otherwise.
  std::vector<uint64_t> row_commit_versions;

  // The encoded bytes; everything else is released.
  format::Bytes into_bytes() && { return std::move(bytes); }
  // The encoded bytes and the facts; summary and rows are released.
  std::pair<format::Bytes, TableRuntimeFacts> into_parts() && {
    return {std::move(bytes), std::move(facts)};
  }
};

}  // namespace morvex::storage::table
