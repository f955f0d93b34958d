// A durable database whose vector collection is served by index artifacts
// written with the test-only writer and named by a manifest row, for the
// query-road tests: one definition each, so test files can share a unity batch.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_writer.h"
#include "engine/api/database.h"
#include "engine/data/vector/vector_service.h"
#include "engine/persistence/row_key.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/vector_artifact_writer.h"
#include "fixtures/vector_service_values.h"

namespace morvex::test {

// Lets a test set up an indexed collection step by step: put rows through service, turn them into
// a file description with spec_from_rows, write it with write_artifact, then pass the returned ref
// to manifest_for and store_manifest. The steps are separate so that a test can alter the
// description, the file, the ref or the manifest in between and see how queries respond.
class VectorIndexQueryDatabase {
 public:
  // A constructor cannot use the ASSERT macros, which return a value-less result, so a failed open
  // is only recorded and db_ stays null. The other methods need an open database.
  VectorIndexQueryDatabase() {
    engine::api::DatabaseOpenSettings settings;
    settings.memory_budget_bytes = uint64_t{128} << 20;
    auto opened = engine::api::Database::open_local((dir_.path() / "db").string(), settings);
    EXPECT_TRUE(opened.has_value());
    if (opened) db_ = std::move(opened).value();
  }

  engine::api::Database& db() { return *db_; }
  engine::data::vector::VectorService service(const std::string& branch = "default") {
    return db_->vector(name(branch), space("default")).value();
  }
  // Must agree with the directory the engine reads artifacts from, under the database's own path.
  // Any kind other than Flat goes to hnsw.
  std::filesystem::path artifact_dir(engine::data::vector::VectorArtifactKind kind) const {
    return dir_.path() / "db" / "engine-artifacts" / "vector" /
           (kind == engine::data::vector::VectorArtifactKind::Flat ? "flat" : "hnsw");
  }

  // The rows of `collection` visible on `branch` at the latest state, as an
  // artifact of `artifact_id` built by `source_branch` would hold them.
  VectorArtifactFileSpec spec_from_rows(const std::string& branch, const std::string& collection,
                                        const std::string& artifact_id, const core::BranchId& source_branch) {
    // The rows are read from branch, but the ids written into the file are those of source_branch.
    // Passing different ones describes an artifact that a fork inherited from its parent. Config
    // and rows come from two separate reads at the latest state, so nothing should be written to
    // the collection in between.
    auto svc = service(branch);
    auto record = svc.branch_record().value();
    auto coll = vector_collection(collection);
    auto lookup =
        svc.store().require_collection_config_with_generation(record, coll, engine::data::read_latest()).value();
    auto snapshot = svc.queries().vector_query_snapshot(record, coll, engine::data::read_latest()).value();
    VectorArtifactFileSpec spec;
    spec.artifact_id = artifact_id;
    spec.source_id = "source-" + artifact_id;
    spec.collection = collection;
    spec.collection_generation = lookup.generation;
    spec.branch_id = source_branch;
    spec.source_branch_id = source_branch;
    spec.vector_dimension = static_cast<uint32_t>(lookup.config.dimension());
    // The file's metric code is the enum value plus one, so value 0 is stored as 1.
    spec.metric = static_cast<uint8_t>(static_cast<int>(lookup.config.metric()) + 1);
    for (const auto& pair : snapshot.rows) {
      std::optional<std::string> metadata;
      // Metadata goes into the file as compact JSON text; a row without any keeps an empty
      // optional, which is distinct from an empty object.
      if (pair.entry.metadata) metadata = core::json::to_compact_text(pair.entry.metadata->value());
      spec.rows.push_back(VectorArtifactFileRow{pair.entry.key, pair.entry.embedding, metadata,
                                                pair.row.commit_version, pair.row.commit_timestamp,
                                                pair.entry.vector_revision});
    }
    return spec;
  }

  // Writes the file of `kind` under its name and returns the ref naming it.
  engine::data::vector::VectorArtifactRef write_artifact(const VectorArtifactFileSpec& spec,
                                                         engine::data::vector::VectorArtifactKind kind,
                                                         core::CommitVersion covered,
                                                         const HnswArtifactFileSettings& settings = {}) {
    const auto bytes = kind == engine::data::vector::VectorArtifactKind::Flat ? write_flat_vector_artifact(spec)
                                                                              : write_hnsw_vector_artifact(spec, settings);
    // The file and the ref are made from the same bytes, so they agree. A test that wants them to
    // disagree can call write_file again for the same id and kind, with other bytes, and keep this
    // ref.
    write_file(spec.artifact_id, kind, bytes);
    return artifact_ref_for(spec, bytes, kind, covered);
  }

  void write_file(const std::string& artifact_id, engine::data::vector::VectorArtifactKind kind,
                  const std::vector<uint8_t>& bytes) {
    const auto dir = artifact_dir(kind);
    std::filesystem::create_directories(dir);
    // Both kinds take their file name from this function, so the same artifact id may exist as
    // flat and as hnsw, told apart by directory alone. The id must be one that VectorArtifactId
    // accepts.
    const auto file_name =
        engine::data::vector::flat_artifact_file_name(engine::data::vector::VectorArtifactId::create(artifact_id).value())
            .value();
    // Truncation makes a second write replace the whole file, leaving no tail of a longer one;
    // binary mode keeps bytes equal to a newline from being translated.
    std::ofstream out(dir / file_name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // The manifest `branch` would own for `collection` now.
  engine::data::vector::VectorIndexManifest manifest_for(const std::string& branch, const std::string& collection,
                                                         std::vector<engine::data::vector::VectorArtifactRef> refs) {
    // Branch id, branch generation and collection generation are read at the time of the call, so
    // a manifest built before the collection is recreated keeps the older generation. Nothing is
    // stored yet.
    auto svc = service(branch);
    auto record = svc.branch_record().value();
    auto lookup = svc.store()
                      .require_collection_config_with_generation(record, vector_collection(collection),
                                                                 engine::data::read_latest())
                      .value();
    return engine::data::vector::VectorIndexManifest{.manifest_generation = 3,
                                                     .branch_id = record.storage_branch_id,
                                                     .branch_generation = record.generation,
                                                     .space = space("default"),
                                                     .collection = vector_collection(collection),
                                                     .collection_generation = lookup.generation,
                                                     .policy_version = 1,
                                                     .artifact_refs = std::move(refs),
                                                     .active_delta_count = 5};
  }

  // Takes raw bytes, so a test can also store a value that does not decode. The row is committed
  // directly through the store under the manifest key of the default space. ASSERT_OK leaves only
  // this function on failure; the calling test runs on unless it checks for fatal failures.
  void store_manifest_value(const std::string& branch, const std::string& collection, std::vector<uint8_t> value) {
    auto svc = service(branch);
    auto record = svc.branch_record().value();
    engine::persistence::RowPut put{
        engine::persistence::RowAddress{engine::persistence::vector_index_manifest_key("default", collection),
                                        record.storage_branch_id, engine::persistence::RowClass::SpaceControl},
        std::move(value)};
    ASSERT_OK(svc.store().commit_batch(record, {put}));
  }

  void store_manifest(const std::string& branch, const engine::data::vector::VectorIndexManifest& manifest) {
    // The row's key takes the collection from the manifest but the branch from the argument, so a
    // manifest can be stored on a branch other than the one it names. It must be small enough to
    // encode.
    store_manifest_value(branch, manifest.collection.as_str(),
                         engine::data::vector::encode_vector_index_manifest(manifest).value());
  }

 private:
  // Declared before db_ so that it is destroyed after it: the database closes while its directory
  // still exists.
  morvex::testing::ScopedTempDir dir_;
  std::unique_ptr<engine::api::Database> db_;
};

}  // namespace morvex::test
