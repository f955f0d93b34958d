// Construction and display of RemoteRefError.
#include "hub/remote_ref_error.h"

namespace morvex::hub {

// The kind is stored beside the string because `text()` alone does not tell a code from a path.
RemoteRefError RemoteRefError::database_operation(std::string code) {
  return RemoteRefError(Shared(Kind::database_operation, std::move(code)));
}

RemoteRefError RemoteRefError::no_database(std::string path) {
  return RemoteRefError(Shared(Kind::no_database, std::move(path)));
}

std::string RemoteRefError::to_string() const {
  switch (kind()) {
    case Kind::database_operation: return "database operation failed: " + text();
    case Kind::no_database: return "no database at " + text();
  }
  // Reached only if the kind is neither of the two enumerators.
  return {};
}

}  // namespace morvex::hub
