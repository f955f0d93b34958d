// Matching the engine version against a manifest's requirement.
#include "hub/engine_compatibility.h"

#include "core/semver.h"
#include "hub/engine_info.h"

namespace morvex::hub {

Result<void, CloneError> check_engine_compatibility(const protocol::Manifest& manifest) {
  const std::string& written = manifest.engine_compatibility.required_engine_version;
  auto requirement = core::VersionRequirement::parse(written);
  // Nothing can be matched without a parsed requirement, so this ends the check before the
  // engine's version is looked at.
  if (!requirement) {
    return std::unexpected(
        CloneError::transport("manifest carries a malformed engine requirement: " + requirement.error().to_string()));
  }
  const EngineInfo engine = engine_info();
  auto version = core::SemanticVersion::parse(engine.version);
  // The version comes from this program and not from the manifest, so a bad one is a programming
  // error and is not returned to the caller.
  MORVEX_CHECK(version.has_value(), "the engine version is a semantic version");
  if (requirement->matches(*version)) return {};
  // `written` refers into the manifest; passing it by value gives the error its own copy.
  return std::unexpected(CloneError::engine_incompatible(written, engine.version));
}

}  // namespace morvex::hub
