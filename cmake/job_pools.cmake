# Ninja job pools sized by memory, not by cores. One unity batch of the
# executor needs about 3 GB to compile in the normal build and 4.6 GB under
# the sanitizers; a machine that reports many cores but holds 24 GB would
# start more of them than fit and the kernel kills the compiler. The pools cap
# compiles and links at what memory allows, whatever `-j` asks for.

set(MORVEX_COMPILE_JOB_MB 3500)
set(MORVEX_LINK_JOB_MB 2500)
if(MORVEX_SANITIZE)
  set(MORVEX_COMPILE_JOB_MB 5000)
  set(MORVEX_LINK_JOB_MB 3500)
endif()

cmake_host_system_information(RESULT morvex_total_mb QUERY TOTAL_PHYSICAL_MEMORY)
# A container's own limit, where it has one, is the memory that counts.
foreach(limit_file /sys/fs/cgroup/memory.max /sys/fs/cgroup/memory/memory.limit_in_bytes)
  if(EXISTS ${limit_file})
    file(READ ${limit_file} morvex_limit)
    string(STRIP "${morvex_limit}" morvex_limit)
    if(morvex_limit MATCHES "^[0-9]+$")
      math(EXPR morvex_limit_mb "${morvex_limit} / 1048576")
      if(morvex_limit_mb LESS morvex_total_mb)
        set(morvex_total_mb ${morvex_limit_mb})
      endif()
    endif()
  endif()
endforeach()

# Leave room for the build tool, the shell and the tests' own page cache.
math(EXPR morvex_usable_mb "${morvex_total_mb} - 2048")
math(EXPR morvex_compile_jobs "${morvex_usable_mb} / ${MORVEX_COMPILE_JOB_MB}")
math(EXPR morvex_link_jobs "${morvex_usable_mb} / ${MORVEX_LINK_JOB_MB}")
if(morvex_compile_jobs LESS 1)
  set(morvex_compile_jobs 1)
endif()
if(morvex_link_jobs LESS 1)
  set(morvex_link_jobs 1)
endif()
set(MORVEX_COMPILE_JOBS ${morvex_compile_jobs} CACHE STRING "Compiles run at once (sized by memory)")
set(MORVEX_LINK_JOBS ${morvex_link_jobs} CACHE STRING "Links run at once (sized by memory)")

set_property(GLOBAL APPEND PROPERTY JOB_POOLS
  morvex_compile=${MORVEX_COMPILE_JOBS} morvex_link=${MORVEX_LINK_JOBS})
set(CMAKE_JOB_POOL_COMPILE morvex_compile)
set(CMAKE_JOB_POOL_LINK morvex_link)
