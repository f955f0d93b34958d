// Level-0 tables built from a materialized fork child's rows.
#include "storage/lifecycle/branch_lifecycle_fork_rows.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_table_descriptor.h"
#include "storage/lifecycle/branch_lifecycle_errors.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_key.h"

namespace morvex::storage::lifecycle {

namespace {

// Rows are cut into runs of at most this many, each run is encoded as a table in memory and opened
// again through a reader, and the finished tables are installed into a scratch state that replaces
// the child at the end. A table's identity contains its chunk number and a digest of its rows, so
// changing this limit moves the chunk borders and gives different identities for the same rows.
constexpr size_t kMaxRowsPerTable = 4096;

// Writes the lowest byte first, whatever the host's byte order, so that digests agree across
// machines: 0x0102 becomes 02 01 and six zero bytes.
void put_u64_le(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// SHA-256 over each row's internal key, timestamp, expiry, tombstone flag,
// value length and value, as lowercase hex.
std::string chunk_digest(std::span<const StorageRow> rows) {
  // Gathers the whole chunk in memory before hashing, which copies every value in it once more.
  std::string input;
  for (const auto& row : rows) {
    const auto key = table::TableInternalKeyBytes::from_row(row).bytes();
    input.append(key.begin(), key.end());
    put_u64_le(input, row.timestamp.get());
    put_u64_le(input, row.expiry.get());
    input.push_back(row.is_tombstone ? 1 : 0);
    // The length goes in front of the value so that the end of one row's value cannot be confused
    // with the start of the next row's key.
    put_u64_le(input, row.value.size());
    input.append(row.value.begin(), row.value.end());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest fails only when the library cannot allocate its context.
  MORVEX_CHECK(EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) == 1,
               "sha-256 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3f gives "3f", so the 32 digest bytes become 64 characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

// Turns one run of rows into an owned table. Errors leave as branch runtime errors, and the caller
// converts them for the lifecycle layer.
Result<branch::BranchOwnedTable, branch::BranchRuntimeError> build_chunk(const core::BranchId& branch_id,
                                                                        const std::string& identity_text,
                                                                        std::span<const StorageRow> rows) {
  MORVEX_ASSIGN_OR_RETURN(table::TableIdentity identity, table::TableIdentity::create(identity_text));
  const table::ImmutableTableBuilder settings{};
  MORVEX_ASSIGN_OR_RETURN(table::BuiltTableArtifact built, settings.build_from_storage_rows(identity, rows));
  // Summary and facts are copied out here because the artifact is moved away when its bytes are
  // handed to the reader below.
  table::TableSummaryExtras summary = built.summary;
  table::TableRuntimeFacts facts = built.facts;
  MORVEX_ASSIGN_OR_RETURN(table::ImmutableTableReader reader,
                          table::ImmutableTableReader::open_bytes(identity, std::move(built).into_bytes(), false, false));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchTableDescriptor descriptor,
                          branch::BranchTableDescriptor::create(identity_text, facts, 0));
  return branch::BranchOwnedTable::new_with_materialization_layer(branch_id, std::move(descriptor), std::move(reader),
                                                                  std::move(summary), std::nullopt);
}

}  // namespace

// Builds all tables first, then fills the scratch state, and touches the child only in the last
// assignment. That assignment replaces everything the child held, which is why it has to be empty
// on entry. Without rows the loop makes no table and the child receives an empty state.
LifecycleResult<void> install_fork_rows_into_child(branch::BranchLocalState& child, std::string_view label,
                                                   std::vector<StorageRow> rows) {
  const std::string branch_text = core::to_string(child.branch_id());
  std::vector<branch::BranchOwnedTable> tables;
  for (size_t start = 0, chunk = 0; start < rows.size(); start += kMaxRowsPerTable, ++chunk) {
    // With 10,000 rows the chunks are 0 to 4096, 4096 to 8192 and 8192 to 10000, the end excluded,
    // so the last table has 1,808 rows.
    const size_t end = std::min(rows.size(), start + kMaxRowsPerTable);
    // A view into rows, not a copy; the vector must stay unchanged until the chunk is built.
    std::span<const StorageRow> part(rows.data() + start, end - start);
    const std::string identity =
        std::string(label) + "-snapshot-" + branch_text + "-" + std::to_string(chunk) + "-" + chunk_digest(part);
    auto table = build_chunk(child.branch_id(), identity, part);
    if (!table) return std::unexpected(branch_error(std::move(table.error())));
    tables.push_back(std::move(*table));
  }
  // Installed into a scratch state first so that a failure leaves the child as
  // it was; the last chunk first, so level 0 lists the chunks in order.
  auto staged = branch::BranchLocalState::create(child.branch_id(), child.config());
  if (!staged) return std::unexpected(branch_error(std::move(staged.error())));
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    auto installed = staged->install_l0_table(std::move(*it));
    if (!installed) return std::unexpected(branch_error(std::move(installed.error())));
  }
  // The snapshot and the facts are computed only to see whether they succeed, so that a state that
  // cannot produce them is refused before it becomes the child's.
  if (auto snapshot = staged->reachability_snapshot(); !snapshot) {
    return std::unexpected(branch_error(std::move(snapshot.error())));
  }
  if (auto facts = staged->facts(); !facts) return std::unexpected(branch_error(std::move(facts.error())));
  child = std::move(*staged);
  return {};
}

}  // namespace morvex::storage::lifecycle
