# Files compiled on their own in unity builds (MORVEX_UNITY), paths relative
# to the project root. A unity batch is one translation unit: two .cc files of
# one target must not both define a file-local helper, constant or alias of
# the same name, nor may one of them declare a namespace that shadows another
# file's (storage/api's `api::commit` hides `storage::commit` for every later
# file of its batch). Outside this list such clashes are fixed at the source:
# a helper two files need lives once in a shared header (core/saturating.h,
# tests/fixtures/*_values.h), otherwise the file-local name carries the file's
# own subject.
#
# The storage/api sources below still clash that way: they name
# `storage::commit` beside `api::commit`. Every other storage library left the
# list once its shared helpers moved to headers; a target's sources can be
# checked all at once with `-DMORVEX_UNITY_BATCH=1000`, which puts each target
# into a single batch.
set(MORVEX_UNITY_SKIP
  src/storage/api/api_commit_batch.cc
  src/storage/api/commit_dispatch_cache.cc
  src/storage/api/commit_dispatch_durable.cc
  src/storage/api/commit_group.cc
  src/storage/api/commit_group_leader.cc
  src/storage/api/map_api_commit_batch.cc
  src/storage/api/map_lower_error.cc
  src/storage/api/storage_runtime_branch.cc
  src/storage/api/storage_runtime_commit.cc
  src/storage/api/storage_runtime_maintenance.cc
)
