// The reading rule the executor's result records share, for their .cc
// files (which define their codecs with MORVEX_RECORD_CODECS_WITH_TREE).
//
// API:
//   result_record(description)   members read as met, a repeated key refused before its value,
//                                unknown keys skipped
#pragma once

#include "core/json/record_codec.h"

namespace morvex::executor::types::common {

template <class D>
constexpr auto result_record(D description) {
  return description.read(core::json::ReadOrder::as_met).repeats(core::json::RepeatedFields::refused);
}

}  // namespace morvex::executor::types::common
