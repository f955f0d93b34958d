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
# The storage sources below still clash that way: storage/api's files that
# name `storage::commit` beside `api::commit`, and lifecycle files with their
# own copies of counters, status aliases and error helpers. The format, table,
# service, commit and branch sources left the list once their shared helpers
# moved to headers; a target's sources can be checked all at once with
# `-DMORVEX_UNITY_BATCH=1000`, which puts each target into a single batch.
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
  src/storage/lifecycle/branch_lifecycle_fork.cc
  src/storage/lifecycle/branch_lifecycle_rewrite.cc
  src/storage/lifecycle/cache_runtime_commit.cc
  src/storage/lifecycle/cache_runtime_memory.cc
  src/storage/lifecycle/checkpoint_durable.cc
  src/storage/lifecycle/checkpoint_publication.cc
  src/storage/lifecycle/compaction_drain.cc
  src/storage/lifecycle/compaction_outcome.cc
  src/storage/lifecycle/compaction_request.cc
  src/storage/lifecycle/compaction_scoring.cc
  src/storage/lifecycle/durable/durable_background_publish.cc
  src/storage/lifecycle/durable/durable_cache_preheat_selection.cc
  src/storage/lifecycle/durable/durable_explicit_maintenance.cc
  src/storage/lifecycle/durable/durable_table_retention.cc
  src/storage/lifecycle/durable/maintenance_runners.cc
  src/storage/lifecycle/durable_admission_checks.cc
  src/storage/lifecycle/durable_branch_publication.cc
  src/storage/lifecycle/durable_commit_execution.cc
  src/storage/lifecycle/flush_drain.cc
  src/storage/lifecycle/flush_drain_outcome.cc
  src/storage/lifecycle/flush_outcome.cc
  src/storage/lifecycle/maintenance_task.cc
  src/storage/lifecycle/quarantine_move.cc
  src/storage/lifecycle/quarantine_purge.cc
  src/storage/lifecycle/recovery/open_branch_catalog.cc
  src/storage/lifecycle/recovery/open_checkpoint_state.cc
  src/storage/lifecycle/recovery/open_forked_branches.cc
  src/storage/lifecycle/retention_proof.cc
  src/storage/lifecycle/storage_pressure_collect.cc
  src/storage/lifecycle/table_manifest_flush_coverage.cc
  src/storage/lifecycle/table_manifest_recovery.cc
)
