# What makes a build quicker without changing what it builds.
#
# ccache, when installed (scripts/setup-deps installs it) and no launcher was
# chosen: -DQM_CCACHE=OFF leaves it out. ccache caches compilations that use
# a precompiled header only with these sloppiness settings; they are given
# here, so a launcher set by hand to "ccache" works the same.
option(QM_CCACHE "Compile through ccache when it is installed" ON)
find_program(QM_CCACHE_PROGRAM ccache)
if(QM_CCACHE AND QM_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QM_CCACHE_PROGRAM})
endif()
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
  # Paths below the source folder hash as relative ones, so that two
  # worktrees share the cache (unless CCACHE_BASEDIR says otherwise).
  set(_basedir)
  if(NOT DEFINED ENV{CCACHE_BASEDIR})
    set(_basedir CCACHE_BASEDIR=${CMAKE_SOURCE_DIR})
  endif()
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
          ${_basedir} ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# lld links the test programs in a fraction of GNU ld's time (debug
# information makes them large); GNU ld where lld is missing.
option(QM_LLD "Link with lld when it is installed" ON)
if(QM_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QM_HAVE_LLD)
  if(QM_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The tests' own code (test programs and their shared helpers) is compiled
# at -O1: a third less compile time than -O2 and the same checks. The code
# under test keeps the build type's flags, as shipped.
set(QM_TEST_OPTIMIZE)
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
  set(QM_TEST_OPTIMIZE -O1)
endif()
