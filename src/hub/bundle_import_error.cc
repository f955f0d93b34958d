// Construction and display of BundleImportError.
#include "hub/bundle_import_error.h"

namespace morvex::hub {

// Each factory fills just the payload fields that belong to its kind and leaves the others at
// their defaults. An accessor for another kind's field therefore returns an empty value, and the
// kind has to be checked first.
BundleImportError BundleImportError::target_exists(std::string path) {
  return BundleImportError(Shared::filled(Kind::target_exists, [&](Payload& p) { p.text = std::move(path); }));
}

BundleImportError BundleImportError::missing_objects(std::vector<protocol::Hash> hashes) {
  return BundleImportError(Shared::filled(Kind::missing_objects, [&](Payload& p) { p.hashes = std::move(hashes); }));
}

// Exactly one hash is stored. `to_string` calls `front()` on the list for this kind, which would
// be undefined on an empty vector.
BundleImportError BundleImportError::hash_mismatch(protocol::Hash declared) {
  return BundleImportError(
      Shared::filled(Kind::hash_mismatch, [&](Payload& p) { p.hashes.push_back(std::move(declared)); }));
}

BundleImportError BundleImportError::malformed(std::string text) {
  return BundleImportError(Shared::filled(Kind::malformed, [&](Payload& p) { p.text = std::move(text); }));
}

// The code is kept for callers that read `code()`; the displayed text carries only the message.
BundleImportError BundleImportError::engine_stage(std::string code, std::string message) {
  return BundleImportError(Shared::filled(Kind::engine_stage, [&](Payload& p) {
    p.code = std::move(code);
    p.text = std::move(message);
  }));
}

BundleImportError BundleImportError::io(std::error_code error) {
  return BundleImportError(Shared::filled(Kind::io, [&](Payload& p) { p.io = error; }));
}

// Missing objects are shown as a number, so three hashes read as "bundle is missing 3 referenced
// object(s)". The hashes themselves are available from `hashes()`.
std::string BundleImportError::to_string() const {
  switch (kind()) {
    case Kind::target_exists: return "import target `" + text() + "` already exists and is not empty";
    case Kind::missing_objects:
      return "bundle is missing " + std::to_string(hashes().size()) + " referenced object(s)";
    case Kind::hash_mismatch: return "object body does not match its declared hash " + hashes().front().text();
    case Kind::malformed: return "bundle is malformed: " + text();
    case Kind::engine_stage: return "staged database failed to materialize: " + text();
    case Kind::io: return "I/O error during import: " + io_error().message();
  }
  // Each kind returns inside the switch, so this is reached only by a value outside the enum.
  return {};
}

}  // namespace morvex::hub
