# Files compiled on their own in unity builds (MORVEX_UNITY), paths relative
# to the project root. A unity batch is one translation unit: two .cc files of
# one target must not both define a file-local helper, constant or alias of
# the same name, nor may one of them declare a namespace that shadows another
# file's (storage/api's `api::commit` hides `storage::commit` for every later
# file of its batch, so storage/api spells the storage one `storage::commit`
# wherever it means it). Such clashes are fixed at the source rather than
# listed here: a helper two files need lives once in a shared header
# (core/saturating.h, tests/fixtures/*_values.h), otherwise the file-local
# name carries the file's own subject. A target's sources can be checked all
# at once with `-DMORVEX_UNITY_BATCH=1000`, which puts each target into a
# single batch. The list is empty today; a file added to it compiles alone.
set(MORVEX_UNITY_SKIP
)
