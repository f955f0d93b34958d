/*
 * Binds the request's two members to their JSON names in one constant table, from which the codec
 * macro at the end defines the reading and writing members the header declares.
 */
#include "inference/runtime/rank_request.h"

#include "core/json/record_codec.h"

namespace morvex::inference::runtime {

namespace cj = core::json;

namespace {

constexpr auto kRankRequest = cj::describe<RankRequest>("RankRequest", cj::field("query", &RankRequest::query),
                                                        cj::field("passages", &RankRequest::passages))
                                  .read(cj::ReadOrder::as_met)
                                  .repeats(cj::RepeatedFields::refused);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(RankRequest, kRankRequest)

}  // namespace morvex::inference::runtime
