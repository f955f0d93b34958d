# The sanitizer build compiles at -O0, where every accessor of a string, a
# vector or an expected stays a call of its own with its own shadow checks.
# The C++ tests spend much of their time in the libraries every read and write
# passes through: JSON reading and writing and the value types (core), the
# memtables and their cursors (storage_table) and the branch scans that merge
# them (storage_branch). The sanitizer build compiles those at -O1 with every
# check still on (ASan and UBSan instrument optimised code alike), each still
# one unity batch. Measured on this tree: the three batches cost ~46 more
# CPU-seconds to compile, a branch change-walk model case runs ~48% faster and
# a vector model case ~19%. The other libraries stay at -O0: their batches
# are large and their share of the test time smaller.
if(MORVEX_SANITIZE)
  set(MORVEX_SANITIZE_HOT_TARGETS morvex_core morvex_storage_table morvex_storage_branch
    CACHE STRING "Libraries the sanitizer build compiles at -O1")
  foreach(target IN LISTS MORVEX_SANITIZE_HOT_TARGETS)
    target_compile_options(${target} PRIVATE -O1)
  endforeach()
endif()
