#include "columnar/columnar_error.h"

namespace morvex::columnar {

std::string_view name(ColumnarErrorKind kind) {
  switch (kind) {
    case ColumnarErrorKind::io: return "io";
    case ColumnarErrorKind::malformed: return "malformed";
    case ColumnarErrorKind::unsupported: return "unsupported";
    case ColumnarErrorKind::invalid: return "invalid";
  }
  return "invalid";
}

}  // namespace morvex::columnar
