// The bundle import: turns the fetched objects of one published dataset
// version into a new durable database at `dest`. Everything handed over is
// checked before anything is written (the destination is free, the manifest
// validates, every object has its declared BLAKE3 hash and size, the control
// file describes at least one branch whose sections the chunks make up);
// then the database is built in a private staging directory beside the
// destination through the engine's artifact import, reopened to prove it is
// durable, and renamed onto the destination in one step. A failure leaves
// no database at the destination and removes the staging directory.
//
// Each import holds an exclusive flock on its staging directory while it
// lives, and first removes every `.morvex-import-*` directory in the same
// parent that it can lock: those belong to imports whose process died.
// Runs on the caller's thread and logs nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "engine/diagnostics/engine_error.h"
#include "hub/bundle_import_error.h"
#include "hub/protocol/hash.h"
#include "hub/protocol/manifest.h"

namespace morvex::hub::clone {

using FetchedObjects = std::unordered_map<protocol::Hash, std::vector<uint8_t>>;

inline constexpr std::string_view kStagingPrefix = ".morvex-import-";
inline constexpr std::string_view kControlPath = "control/bundle.json";

Result<void, BundleImportError> import_bundle(const std::filesystem::path& dest, const protocol::Manifest& manifest,
                                              const FetchedObjects& fetched);

// A missing or unreadable destination is free and left alone; an empty
// directory is removed; anything else is TargetExists.
Result<void, BundleImportError> validate_target(const std::filesystem::path& dest);

// EngineStage with the error's code and "<code>: <message>", followed by
// " (<reason>)" when the error carries a "reason" detail.
BundleImportError engine_stage_failure(const engine::diagnostics::EngineError& error);

}  // namespace morvex::hub::clone
