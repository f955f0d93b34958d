// Construction and display of CloneError.
#include "hub/clone_error.h"

namespace morvex::hub {

CloneError CloneError::engine_incompatible(std::string required, std::string engine) {
  // The callback captures the arguments by reference and moves from them, so it has to run before
  // this factory returns. Only the fields belonging to the kind are set.
  return CloneError(Shared::filled(Kind::engine_incompatible, [&](Payload& p) {
    p.required = std::move(required);
    p.engine = std::move(engine);
  }));
}

CloneError CloneError::transport(std::string text) {
  return CloneError(Shared::filled(Kind::transport, [&](Payload& p) { p.text = std::move(text); }));
}

CloneError CloneError::reconstitution(BundleImportError error) {
  // Setting the optional here is what lets to_string dereference it for this kind without a test.
  return CloneError(Shared::filled(Kind::reconstitution, [&](Payload& p) { p.import = std::move(error); }));
}

CloneError CloneError::origin_recording(RemoteRefError error) {
  return CloneError(Shared::filled(Kind::origin_recording, [&](Payload& p) { p.origin = std::move(error); }));
}

std::string CloneError::to_string() const {
  // There is no default case, so a compiler can warn when a new kind lacks its text. The return
  // after the switch only serves a value outside the enum.
  switch (kind()) {
    case Kind::engine_incompatible: return "bundle requires engine " + required() + "; this engine is " + engine();
    case Kind::transport: return "hub transport failed: " + text();
    case Kind::reconstitution: return "reconstitution failed: " + import_error()->to_string();
    case Kind::origin_recording: return "origin recording failed: " + origin_error()->to_string();
  }
  return {};
}

}  // namespace morvex::hub
