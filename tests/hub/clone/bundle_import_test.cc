// The bundle import on its own: the destination's cases, every control-file
// refusal with its exact text, missing and corrupt objects, an engine
// failure while building, and that a refused import leaves nothing behind:
// no database at the destination, no staging directory beside it.
#include "hub/clone/bundle_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/api/database.h"
#include "fixtures/hub_bundle.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::hub::clone {
namespace bundle_import_test {

namespace fs = std::filesystem;
using morvex::testing::HubBundle;

class BundleImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { source_ = morvex::testing::seeded_hub_source().release(); }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  static HubBundle bundle() { return morvex::testing::build_hub_bundle(*source_); }

  // Nothing named .morvex-import-* is left in `parent`.
  static std::vector<std::string> staging_left(const fs::path& parent) {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(parent)) {
      if (entry.path().filename().string().starts_with(kStagingPrefix)) left.push_back(entry.path().string());
    }
    return left;
  }

  static engine::api::Database* source_;
  morvex::testing::ScopedTempDir dir_;
};
engine::api::Database* BundleImportTest::source_ = nullptr;

std::string refusal(const HubBundle& bundle, const fs::path& dest) {
  auto result = import_bundle(dest, bundle.manifest, bundle.fetched());
  return result ? std::string("imported") : result.error().to_string();
}

std::string control_with(std::string_view branches) {
  return std::string(R"({"bundle_control_version":1,"branches":)") + std::string(branches) + "}";
}

TEST_F(BundleImportTest, ImportsEveryBranchIntoADurableDatabase) {
  const auto b = bundle();
  const fs::path dest = dir_ / "a/b/clone";  // missing parents are made
  ASSERT_EQ(refusal(b, dest), "imported");
  EXPECT_TRUE(staging_left(dest.parent_path()).empty());
  auto db = engine::api::Database::open_local(dest.string(), {}).value();
  EXPECT_FALSE(db->created());
  for (const char* name : {"main", "dev"}) {
    const auto branch = engine::branch::BranchName::create(name).value();
    const auto want = engine::artifact::export_branch(*source_, branch).value();
    const auto got = engine::artifact::export_branch(*db, branch).value();
    EXPECT_EQ(got.spaces, want.spaces) << name;
    EXPECT_EQ(got.sections, want.sections) << name;
  }
}

TEST_F(BundleImportTest, DestinationMustBeFree) {
  const auto b = bundle();
  const fs::path file = dir_ / "file";
  std::ofstream(file) << "x";
  EXPECT_EQ(refusal(b, file), "import target `" + file.string() + "` already exists and is not empty");
  const fs::path full = dir_ / "full";
  fs::create_directories(full / "inner");
  EXPECT_EQ(refusal(b, full), "import target `" + full.string() + "` already exists and is not empty");
  EXPECT_TRUE(fs::exists(full / "inner"));

  // An empty directory is taken; it is removed before anything else is
  // checked, so it stays gone when the bundle is then refused.
  const fs::path empty = dir_ / "empty";
  fs::create_directory(empty);
  auto broken = b;
  broken.replace_object("control/bundle.json", "{}");
  EXPECT_EQ(refusal(broken, empty), "bundle is malformed: unsupported bundle_control_version");
  EXPECT_FALSE(fs::exists(empty));
  fs::create_directory(empty);
  EXPECT_EQ(refusal(b, empty), "imported");
  EXPECT_TRUE(staging_left(dir_.path()).empty());
}

TEST_F(BundleImportTest, ControlFileRefusals) {
  const std::string absent_chunk = "blake3:" + std::string(64, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", "bundle is malformed: control document parse: "},
      {"[1]", "bundle is malformed: unsupported bundle_control_version"},
      {R"({"branches":[{"name":"main"}]})", "bundle is malformed: unsupported bundle_control_version"},
      {R"({"bundle_control_version":1.0,"branches":[{"name":"main"}]})",
       "bundle is malformed: unsupported bundle_control_version"},
      {R"({"bundle_control_version":"1","branches":[{"name":"main"}]})",
       "bundle is malformed: unsupported bundle_control_version"},
      {R"({"bundle_control_version":2,"branches":[{"name":"main"}]})",
       "bundle is malformed: unsupported bundle_control_version"},
      {control_with("[]"), "bundle is malformed: control document lists no branches"},
      {control_with("{}"), "bundle is malformed: control document lists no branches"},
      {control_with(R"([{"spaces":[]}])"), "bundle is malformed: branch entry lacks a name"},
      {control_with(R"([7])"), "bundle is malformed: branch entry lacks a name"},
      {control_with(R"([{"name":""}])"), "bundle is malformed: branch name: invalid_argument.engine.branch_name"},
      {control_with(R"([{"name":"main","spaces":[1]}])"), "bundle is malformed: space entry is not a string"},
      {control_with(R"([{"name":"main","spaces":[""]}])"), "bundle is malformed: space name: "},
      {control_with(R"([{"name":"main","sections":[{"model":"kv","record_count":0}]}])"),
       "bundle is malformed: section lacks a space"},
      {control_with(R"([{"name":"main","sections":[{"space":"","model":"kv","record_count":0}]}])"),
       "bundle is malformed: section space: "},
      {control_with(R"([{"name":"main","sections":[{"space":"s","record_count":0}]}])"),
       "bundle is malformed: section carries an unknown model: None"},
      {control_with(R"([{"name":"main","sections":[{"space":"s","model":3,"record_count":0}]}])"),
       "bundle is malformed: section carries an unknown model: None"},
      {control_with(R"([{"name":"main","sections":[{"space":"s","model":"KV","record_count":0}]}])"),
       "bundle is malformed: section carries an unknown model: Some(\"KV\")"},
      {control_with(R"([{"name":"main","sections":[{"space":"s","model":"a\"b\\\n\t\u0001","record_count":0}]}])"),
       "bundle is malformed: section carries an unknown model: Some(\"a\\\"b\\\\\\n\\t\\u{1}\")"},
      {control_with(R"([{"name":"main","sections":[{"space":"s","model":"kv"}]}])"),
       "bundle is malformed: section lacks a record count"},
      {control_with(R"([{"name":"main","sections":[{"space":"s","model":"kv","record_count":1.0}]}])"),
       "bundle is malformed: section lacks a record count"},
      {control_with(R"([{"name":"main","sections":[{"space":"s","model":"kv","record_count":-1}]}])"),
       "bundle is malformed: section lacks a record count"},
      {control_with(R"([{"name":"main","sections":[{"space":"s","model":"kv","record_count":0,"chunks":[5]}]}])"),
       "bundle is malformed: chunk hash is not a string"},
      {control_with(R"([{"name":"main","sections":[{"space":"s","model":"kv","record_count":0,"chunks":["nope"]}]}])"),
       "bundle is malformed: chunk hash: "},
      {control_with(R"([{"name":"main","sections":[{"space":"s","model":"kv","record_count":0,"chunks":[")" +
                    absent_chunk + R"("]}]}])"),
       "bundle is missing 1 referenced object(s)"},
  };
  const auto base = bundle();
  for (const auto& [control, want] : cases) {
    SCOPED_TRACE(control);
    auto b = base;
    b.replace_object("control/bundle.json", control);
    const fs::path dest = dir_ / "dest";
    const auto got = refusal(b, dest);
    if (want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(want) && got.size() > want.size()) << got;
    } else {
      EXPECT_EQ(got, want);
    }
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(staging_left(dir_.path()).empty());
  }

  auto without = base;
  without.manifest.objects.pop_back();  // the control file
  without.objects.pop_back();
  without.manifest.object_count -= 1;
  without.manifest.total_size_bytes = 0;
  for (const auto& object : without.objects) without.manifest.total_size_bytes += object.body.size();
  EXPECT_EQ(refusal(without, dir_ / "dest"), "bundle is malformed: control/bundle.json is not among the manifest objects");
  auto inconsistent = base;
  inconsistent.manifest.object_count += 1;
  EXPECT_TRUE(refusal(inconsistent, dir_ / "dest").starts_with("bundle is malformed: manifest validation: "));
}

TEST_F(BundleImportTest, MissingAndCorruptObjects) {
  const auto b = bundle();
  ASSERT_GE(b.objects.size(), 4u);
  const fs::path dest = dir_ / "dest";
  const auto check = [&](const std::unordered_map<protocol::Hash, std::vector<uint8_t>>& fetched, const std::string& want) {
    auto result = import_bundle(dest, b.manifest, fetched);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), want);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(staging_left(dir_.path()).empty());
  };
  check({}, "bundle is missing " + std::to_string(b.objects.size()) + " referenced object(s)");
  auto two_missing = b.fetched();
  two_missing.erase(b.objects[0].hash);
  two_missing.erase(b.objects[2].hash);
  check(two_missing, "bundle is missing 2 referenced object(s)");

  // A corrupt body wins over missing ones before it.
  auto flipped = two_missing;
  flipped[b.objects[3].hash][0] ^= 0x01;
  check(flipped, "object body does not match its declared hash " + b.objects[3].hash.text());
  auto longer = b.fetched();
  longer[b.objects[1].hash].push_back('x');
  check(longer, "object body does not match its declared hash " + b.objects[1].hash.text());
}

TEST_F(BundleImportTest, AnEngineFailureLeavesNothingBehind) {
  // A chunk whose body no section decoder reads, named by its own hash in
  // the control file, so every check before the engine passes.
  auto b = bundle();
  const std::string old_hash = b.objects[0].hash.text();
  b.replace_object(b.objects[0].path, "not a section payload");
  std::string control = b.objects.back().body;
  control.replace(control.find(old_hash), old_hash.size(), b.objects[0].hash.text());
  b.replace_object("control/bundle.json", control);
  const fs::path dest = dir_ / "dest";
  const auto got = refusal(b, dest);
  EXPECT_TRUE(got.starts_with("staged database failed to materialize: ")) << got;
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(staging_left(dir_.path()).empty());
}

TEST(BundleImportErrorTest, DisplayTexts) {
  EXPECT_EQ(engine_stage_failure(engine::diagnostics::EngineError::build(
                                     "data_loss.engine.x", "it broke",
                                     {engine::diagnostics::ErrorDetail::make("reason", "disk")}))
                .to_string(),
            "staged database failed to materialize: data_loss.engine.x: it broke (disk)");
  const auto plain = engine_stage_failure(engine::diagnostics::EngineError::build("internal.engine.y", "m"));
  EXPECT_EQ(plain.to_string(), "staged database failed to materialize: internal.engine.y: m");
  EXPECT_EQ(plain.code(), "internal.engine.y");
  EXPECT_EQ(BundleImportError::io(std::make_error_code(std::errc::no_such_file_or_directory)).to_string(),
            "I/O error during import: No such file or directory");
}

}  // namespace bundle_import_test
}  // namespace morvex::hub::clone
