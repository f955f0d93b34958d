// The bundle import: checks, staging, the engine build and the publishing
// rename (see bundle_import.h).
#include "hub/clone/bundle_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <random>

#include "core/json/json_parser.h"
#include "engine/api/database.h"
#include "engine/artifact/branch_artifact.h"
#include "hub/hub_error_codes.h"
#include "hub/protocol/blake3_hasher.h"
#include "hub/protocol/manifest_validation.h"

namespace morvex::hub::clone {
namespace {

namespace fs = std::filesystem;
using engine::api::Database;
using engine::artifact::ArtifactSection;
using engine::artifact::ArtifactSectionKind;
using engine::artifact::BranchArtifact;

// Call this directly after the failing system call: a close or a removal in between may overwrite
// errno.
std::error_code errno_code() { return {errno, std::generic_category()}; }

// A member of an object, or null when the value is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  // The pointer leads into `value` itself, so it is good only while the parsed document lives and
  // is unchanged.
  return it == value.end() ? nullptr : &*it;
}

// A missing member and one of another type both give null, so a branch whose name is the number 5
// is reported as lacking a name.
const std::string* string_member(const nlohmann::json& value, const char* key) {
  const auto* found = member(value, key);
  return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// A JSON number held as a non-negative integer: 1, not 1.0, -1 or "1".
std::optional<uint64_t> integer_member(const nlohmann::json& value, const char* key) {
  const auto* found = member(value, key);
  if (found == nullptr) return std::nullopt;
  // The JSON library keeps signed and unsigned integers as separate kinds, so a non-negative value
  // stored as signed needs the second test. A float such as 1.0 is neither kind and falls through
  // to none.
  if (found->is_number_unsigned()) return found->get<uint64_t>();
  if (found->is_number_integer() && found->get<int64_t>() >= 0) return static_cast<uint64_t>(found->get<int64_t>());
  return std::nullopt;
}

// A missing member or one that is not an array reads as an empty list.
const nlohmann::json& array_member(const nlohmann::json& value, const char* key) {
  // The empty list is static because the function returns a reference, which must outlive the
  // call.
  static const nlohmann::json kEmpty = nlohmann::json::array();
  const auto* found = member(value, key);
  return found != nullptr && found->is_array() ? *found : kEmpty;
}

// The optional model text as a debug rendering: None, or Some("...") with
// quotes, backslashes and control characters escaped.
std::string debug_model(const std::string* model) {
  if (model == nullptr) return "None";
  std::string out = "Some(\"";
  for (size_t i = 0; i < model->size(); ++i) {
    // The byte is made unsigned first: where char is signed, the bytes of non-ASCII text would be
    // negative and pass the `c < 0x20` test as control characters.
    const auto c = static_cast<unsigned char>((*model)[i]);
    char buffer[16];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
      out += buffer;
    } else if (c == 0xc2 && i + 1 < model->size() && static_cast<unsigned char>((*model)[i + 1]) >= 0x80 &&
               static_cast<unsigned char>((*model)[i + 1]) <= 0x9f) {
      // The C1 controls U+0080 to U+009F, two bytes in UTF-8.
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned char>((*model)[++i]));
      out += buffer;
    } else {
      // All other bytes pass unchanged, which keeps the remaining multi-byte UTF-8 characters
      // whole.
      out += static_cast<char>(c);
    }
  }
  return out + "\")";
}

// Compares with the engine's own names, exactly and with regard to case. A kind left out of this
// list is refused on import as an unknown model, so a new kind has to be added here.
std::optional<ArtifactSectionKind> section_kind(const std::string& word) {
  for (const auto kind : {ArtifactSectionKind::kv, ArtifactSectionKind::json, ArtifactSectionKind::event,
                          ArtifactSectionKind::vector, ArtifactSectionKind::graph}) {
    if (engine::artifact::name(kind) == word) return kind;
  }
  return std::nullopt;
}

// Builds one section from its control entry, joining the bodies its chunk hashes name. The first
// bad member ends the read, and no partial section is returned.
Result<ArtifactSection, BundleImportError> reassemble_section(const nlohmann::json& entry,
                                                              const FetchedObjects& fetched) {
  const auto* space = string_member(entry, "space");
  if (space == nullptr) return std::unexpected(BundleImportError::malformed("section lacks a space"));
  auto parsed_space = engine::data::kv::ProductSpace::create(*space);
  if (!parsed_space) {
    return std::unexpected(BundleImportError::malformed("section space: " + std::string(parsed_space.error().code())));
  }
  const auto* model = string_member(entry, "model");
  // A missing model and an unknown word both end without a kind; the message tells them apart, as
  // None or as Some("...") around the word.
  const auto kind = model != nullptr ? section_kind(*model) : std::nullopt;
  if (!kind) {
    return std::unexpected(BundleImportError::malformed("section carries an unknown model: " + debug_model(model)));
  }
  std::optional<std::string> qualifier;
  // A qualifier that is not a string reads as absent rather than as an error.
  if (const auto* text = string_member(entry, "qualifier")) qualifier = *text;
  const auto record_count = integer_member(entry, "record_count");
  if (!record_count) return std::unexpected(BundleImportError::malformed("section lacks a record count"));
  // The record count is passed on as the control file declares it; nothing here compares it with
  // the payload.
  ArtifactSection section{std::move(*parsed_space), *kind, std::move(qualifier), *record_count, {}};
  for (const auto& chunk : array_member(entry, "chunks")) {
    if (!chunk.is_string()) return std::unexpected(BundleImportError::malformed("chunk hash is not a string"));
    auto hash = protocol::Hash::parse(chunk.get_ref<const std::string&>());
    if (!hash) return std::unexpected(BundleImportError::malformed("chunk hash: " + hash.error().to_string()));
    const auto body = fetched.find(*hash);
    // clone_dataset fetches just the objects the manifest lists, so a chunk outside that list ends
    // here, reported as the one missing object.
    if (body == fetched.end()) return std::unexpected(BundleImportError::missing_objects({std::move(*hash)}));
    // Chunks are joined in listed order, which is therefore part of the data: chunks of 4 and 3
    // bytes give a payload of 7. A hash listed twice is appended twice.
    section.payload.insert(section.payload.end(), body->second.begin(), body->second.end());
  }
  return section;
}

// Reads one entry of the control file's branch list. Missing `spaces` or `sections` leave that
// list empty, while a malformed element in either refuses the whole branch.
Result<BranchArtifact, BundleImportError> read_branch(const nlohmann::json& entry, const FetchedObjects& fetched) {
  const auto* name = string_member(entry, "name");
  if (name == nullptr) return std::unexpected(BundleImportError::malformed("branch entry lacks a name"));
  auto branch = engine::branch::BranchName::create(*name);
  if (!branch) return std::unexpected(BundleImportError::malformed("branch name: " + std::string(branch.error().code())));
  BranchArtifact artifact{std::move(*branch), {}, {}, std::nullopt};
  for (const auto& space : array_member(entry, "spaces")) {
    if (!space.is_string()) return std::unexpected(BundleImportError::malformed("space entry is not a string"));
    auto parsed = engine::data::kv::ProductSpace::create(space.get<std::string>());
    if (!parsed) return std::unexpected(BundleImportError::malformed("space name: " + std::string(parsed.error().code())));
    artifact.spaces.push_back(std::move(*parsed));
  }
  for (const auto& section : array_member(entry, "sections")) {
    auto read = reassemble_section(section, fetched);
    // The error goes up unchanged, so a missing chunk stays a missing-objects error and is not
    // turned into a malformed one.
    if (!read) return std::unexpected(std::move(read.error()));
    artifact.sections.push_back(std::move(*read));
  }
  // The timestamp is optional: absent, negative or not an integer, it stays unset and the branch
  // is still accepted.
  artifact.max_row_timestamp = integer_member(entry, "max_row_timestamp_micros");
  return artifact;
}

// Steps 4 to 8: the control file's branches, read whole before anything is
// written.
Result<std::vector<BranchArtifact>, BundleImportError> read_control(const protocol::Manifest& manifest,
                                                                    const FetchedObjects& fetched) {
  // Points into `manifest.objects`, which the caller keeps alive for the whole call.
  const protocol::ManifestObject* control = nullptr;
  for (const auto& object : manifest.objects) {
    if (object.path.text() == kControlPath) {
      control = &object;
      break;
    }
  }
  if (control == nullptr) {
    return std::unexpected(BundleImportError::malformed("control/bundle.json is not among the manifest objects"));
  }
  // `at` throws for an absent key. It relies on check_objects having run first, which has shown
  // that every manifest object, this one included, is in the map.
  const auto& body = fetched.at(control->hash);
  auto document = core::json::parse_value_tree(engine::artifact::bytes_text(body));
  if (!document) {
    return std::unexpected(BundleImportError::malformed("control document parse: " + document.error().message()));
  }
  // An absent version compares unequal to 1 just as 2 does, so a document without the member is
  // refused as well.
  if (integer_member(*document, "bundle_control_version") != 1u) {
    return std::unexpected(BundleImportError::malformed("unsupported bundle_control_version"));
  }
  std::vector<BranchArtifact> artifacts;
  for (const auto& entry : array_member(*document, "branches")) {
    auto artifact = read_branch(entry, fetched);
    if (!artifact) return std::unexpected(std::move(artifact.error()));
    artifacts.push_back(std::move(*artifact));
  }
  // This also catches a `branches` member that is missing or not an array, since array_member
  // reads both as an empty list.
  if (artifacts.empty()) return std::unexpected(BundleImportError::malformed("control document lists no branches"));
  return artifacts;
}

// Step 3: every manifest object present with its declared hash and size;
// the first mismatch wins over any missing object.
Result<void, BundleImportError> check_objects(const protocol::Manifest& manifest, const FetchedObjects& fetched) {
  // Filled in manifest order with one entry per object, so the error names everything missing at
  // once. The loop goes on after a missing object so that a later mismatch is still found.
  std::vector<protocol::Hash> missing;
  for (const auto& object : manifest.objects) {
    const auto body = fetched.empty() ? fetched.end() : fetched.find(object.hash);
    if (body == fetched.end()) {
      missing.push_back(object.hash);
      continue;
    }
    // The hash is computed afresh from the body rather than taken from the map's key. A wrong size
    // is reported as a hash mismatch too.
    if (protocol::hash_bytes(body->second).text() != object.hash.text() || body->second.size() != object.size_bytes) {
      return std::unexpected(BundleImportError::hash_mismatch(object.hash));
    }
  }
  if (!missing.empty()) return std::unexpected(BundleImportError::missing_objects(std::move(missing)));
  return {};
}

// A staging directory this import owns: locked while it lives, removed with
// its contents unless published.
class StagingDirectory {
 public:
  // Takes over `fd`, which must already hold the lock on `path`; the destructor closes it.
  StagingDirectory(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  // A copy would remove the directory and close the descriptor a second time, so copying is ruled
  // out.
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;
  ~StagingDirectory() {
    if (!published_) {
      std::error_code ignored;
      // Removal comes before the descriptor is closed, so the lock still keeps another import's
      // sweep away while the contents go. A failure is dropped because a destructor has no one to
      // report it to.
      fs::remove_all(path_, ignored);
    }
    ::close(fd_);
  }
  const fs::path& path() const { return path_; }
  // To be called once the rename has succeeded, and not before: from then on the destructor leaves
  // the files alone and only closes the descriptor, which gives up the lock. Called earlier, it
  // would leave the staging directory behind when the rename fails.
  void published() { published_ = true; }

 private:
  fs::path path_;
  int fd_;
  bool published_ = false;
};

// An open descriptor of `dir` holding its exclusive lock, or -1 when the
// directory cannot be opened or another import holds the lock.
int lock_directory(const fs::path& dir) {
  // O_CLOEXEC matters for the lock: flock belongs to the open file description, so a program
  // started from this process would otherwise inherit the descriptor and keep the directory
  // locked.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  // LOCK_NB makes a held lock fail at once instead of waiting for the other import to end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The staging directories of imports that died: any in `parent` nobody
// holds locked. A live import's lock keeps its directory.
void remove_abandoned_staging(const fs::path& parent) {
  // The sweep is best effort: if the parent cannot be listed, or the listing breaks off, it stops
  // quietly and the import carries on.
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const auto name = it->path().filename().string();
    // is_directory follows symbolic links, so links are ruled out separately; a link with the
    // staging prefix is left alone.
    if (!name.starts_with(kStagingPrefix) || !it->is_directory(ec) || it->is_symlink(ec)) continue;
    // The kernel drops a flock when its last holder dies, so getting the lock shows that no
    // running import holds this directory. It is kept until the removal is over.
    const int fd = lock_directory(it->path());
    if (fd < 0) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
    ::close(fd);
  }
}

// Makes a new directory in `parent` and locks it. `parent` must exist already, as mkdir creates a
// single level.
Result<std::unique_ptr<StagingDirectory>, BundleImportError> create_staging(const fs::path& parent) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::mt19937_64 random(device());
  // Both bounds are inclusive, hence size minus one: indexes 0 to 61 for the 62 characters. Six
  // picks give 62^6, about 57 billion names, so a clash is rare.
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  for (int attempt = 0;; ++attempt) {
    std::string name(kStagingPrefix);
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
    const fs::path path = parent / name;
    // mkdir both tests and creates in one step: it fails when the name exists, so two imports
    // cannot end up with the same directory.
    if (::mkdir(path.c_str(), 0777) != 0) {
      // Only a name clash is tried again. Attempts 0 to 99 may continue and attempt 100 gives up,
      // which makes 101 names at most; other errors, such as a lack of permission, return at once.
      if (errno == EEXIST && attempt < 100) continue;
      return std::unexpected(BundleImportError::io(errno_code()));
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved before the clean-up below, whose own calls may change errno.
      const auto error = errno_code();
      if (fd >= 0) ::close(fd);
      std::error_code ignored;
      fs::remove_all(path, ignored);
      return std::unexpected(BundleImportError::io(error));
    }
    return std::make_unique<StagingDirectory>(path, fd);
  }
}

// Builds the database in `staging` and then opens it a second time, so that success rests on what
// was written to disk and not on the state of the first handle.
Result<void, BundleImportError> materialize(const fs::path& staging, const std::vector<BranchArtifact>& artifacts) {
  const engine::api::DatabaseOpenSettings settings;
  {
    // The inner block ends this handle's life before the same directory is opened again below.
    auto database = Database::open_local(staging.string(), settings);
    if (!database) return std::unexpected(engine_stage_failure(database.error()));
    // All branches go to the engine in one call; on an error the caller's StagingDirectory removes
    // whatever was written.
    auto imported = (*database)->import_branch_artifacts(artifacts);
    if (!imported) return std::unexpected(engine_stage_failure(imported.error()));
    // Every import commit is durable when it returns; closing stops the
    // background work before the reopen, which is what proves the result.
    (void)(*database)->close();
  }
  auto reopened = Database::open_local(staging.string(), settings);
  if (!reopened) return std::unexpected(engine_stage_failure(reopened.error()));
  // `created` being true means this second open had to make a new database, so the import left
  // none behind. Without the test an empty database would be published as a success.
  if ((*reopened)->created()) {
    return std::unexpected(
        BundleImportError::engine_stage(hub_codes::kInternalImport, "staged import produced no durable database"));
  }
  (void)(*reopened)->close();
  // Both handles are gone once this returns, so the caller renames a directory that this import no
  // longer has open as a database.
  return {};
}

}  // namespace

// More than a test: an empty destination directory is gone after success, which leaves the path
// free for the rename.
Result<void, BundleImportError> validate_target(const fs::path& dest) {
  struct stat info {};
  if (::stat(dest.c_str(), &info) != 0) return {};
  if (!S_ISDIR(info.st_mode)) return std::unexpected(BundleImportError::target_exists(dest.string()));
  DIR* listing = ::opendir(dest.c_str());
  if (listing == nullptr) return std::unexpected(BundleImportError::target_exists(dest.string()));
  bool empty = true;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      // A listing that broke off proves nothing about the rest, so the directory counts as
      // occupied and is refused.
      if (errno != 0) empty = false;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(listing);
  if (!empty) return std::unexpected(BundleImportError::target_exists(dest.string()));
  // rmdir removes only an empty directory, so an entry added since the listing makes it fail with
  // an I/O error instead of being deleted.
  if (::rmdir(dest.c_str()) != 0) return std::unexpected(BundleImportError::io(errno_code()));
  return {};
}

BundleImportError engine_stage_failure(const engine::diagnostics::EngineError& error) {
  std::string message = std::string(error.code()) + ": " + std::string(error.message());
  for (const auto& detail : error.details()) {
    // Only the first detail with this key is used. Code `x`, message `failed` and reason `disk
    // full` give "x: failed (disk full)".
    if (detail.key == "reason") {
      message += " (" + detail.value + ")";
      break;
    }
  }
  return BundleImportError::engine_stage(std::string(error.code()), std::move(message));
}

Result<void, BundleImportError> import_bundle(const fs::path& dest, const protocol::Manifest& manifest,
                                              const FetchedObjects& fetched) {
  if (auto free = validate_target(dest); !free) return free;
  if (auto valid = manifest.validate(); !valid) {
    return std::unexpected(BundleImportError::malformed("manifest validation: " + valid.error().to_string()));
  }
  // Has to come before read_control, which looks up the control object without testing for its
  // absence and trusts the bodies it joins to match their hashes.
  if (auto objects = check_objects(manifest, fetched); !objects) return objects;
  auto artifacts = read_control(manifest, fetched);
  if (!artifacts) return std::unexpected(std::move(artifacts.error()));

  // A bare name such as `db` has an empty parent path, which stands for the current directory.
  // Staging goes in the destination's own parent because rename cannot cross file systems.
  const fs::path parent = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(BundleImportError::io(ec));
  // Runs once the parent exists and before this import's own staging directory does, so it meets
  // only those of other imports.
  remove_abandoned_staging(parent);
  auto staging = create_staging(parent);
  if (!staging) return std::unexpected(std::move(staging.error()));

  // From here on every early return destroys `staging`, which removes the partly built directory.
  if (auto built = materialize((*staging)->path(), *artifacts); !built) return built;
  // The rename is the moment of publication: until then nothing stands at `dest`. If a non-empty
  // directory has appeared there meanwhile, it fails and that directory is kept.
  if (::rename((*staging)->path().c_str(), dest.c_str()) != 0) return std::unexpected(BundleImportError::io(errno_code()));
  (*staging)->published();
  return {};
}

}  // namespace morvex::hub::clone
