# qm_platform_sources(OUT FILES...) — FILES without the other platform's files.
function(qm_platform_sources out)
  set(_keep)
  foreach(f ${ARGN})
    get_filename_component(_name ${f} NAME_WE)
    if(WIN32 AND _name MATCHES "_unix$")
      continue()
    elseif(NOT WIN32 AND _name MATCHES "_win$")
      continue()
    endif()
    list(APPEND _keep ${f})
  endforeach()
  set(${out} ${_keep} PARENT_SCOPE)
endfunction()

# qm_library(NAME DEPS...) — a static library from every .cpp in the current folder.
# Platform files: *_unix.cpp on Unix, *_win.cpp on Windows.
function(qm_library name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  qm_platform_sources(_src ${_src})
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARGN})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()

# qm_test_library(NAME SOURCES ... LIBS ...) — test code that several test
# programs (or benchmarks) share, compiled once into a static library. A
# qm_test that names one of these sources links NAME instead of compiling
# the file again.
function(qm_test_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/common
                                            ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_LIBS} Qt6::Core Qt6::Network)
  target_compile_definitions(${name} PRIVATE ${_qm_test_paths})
  target_compile_options(${name} PRIVATE -Wall -Wextra ${QM_TEST_OPTIMIZE})
  foreach(s ${L_SOURCES})
    get_filename_component(_abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY QM_TEST_SHARED_SOURCES "${_abs}=${name}")
  endforeach()
endfunction()
# A cross-built test runs under Wine, which shows the build machine's files
# on drive Z:.
set(_qm_host_root "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(_qm_host_root "Z:")
endif()
set(_qm_test_paths QM_SOURCE_DIR="${_qm_host_root}${CMAKE_SOURCE_DIR}" QM_BIN_DIR="${_qm_host_root}${CMAKE_BINARY_DIR}/bin"
                   QM_STANDIN_DIR="${_qm_host_root}${CMAKE_BINARY_DIR}/standin")

# qm_shared_test_sources(OUT_SOURCES OUT_LIBS SOURCES...) — splits SOURCES
# into the files a target compiles itself and the qm_test_library targets
# that already hold the others.
function(qm_shared_test_sources out_sources out_libs)
  get_property(_shared GLOBAL PROPERTY QM_TEST_SHARED_SOURCES)
  set(_own)
  set(_libs)
  foreach(s ${ARGN})
    get_filename_component(_abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(_lib "")
    foreach(entry ${_shared})
      if(entry MATCHES "^(.*)=([^=]*)$" AND CMAKE_MATCH_1 STREQUAL _abs)
        set(_lib ${CMAKE_MATCH_2})
      endif()
    endforeach()
    if(_lib)
      list(APPEND _libs ${_lib})
    else()
      list(APPEND _own ${s})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _libs)
  set(${out_sources} ${_own} PARENT_SCOPE)
  set(${out_libs} ${_libs} PARENT_SCOPE)
endfunction()

# qm_test(NAME [GUI] [LOCK resource] SOURCES ... LIBS ...) — a GoogleTest program registered with ctest.
# The shared main (qm_testmain, tests/common/TestMain.cpp) starts a
# QCoreApplication, or a QApplication for GUI programs, so event loops,
# timers and sockets work inside tests. Files of tests/common named in
# SOURCES come from qm_testsupport, compiled once.
function(qm_test name)
  cmake_parse_arguments(T "GUI" "LOCK" "SOURCES;LIBS" ${ARGN})
  qm_shared_test_sources(_own _shared ${T_SOURCES})
  add_executable(${name} ${_own})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/common)
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${_shared} GTest::gtest Qt6::Core Qt6::Network)
  target_compile_definitions(${name} PRIVATE ${_qm_test_paths})
  target_compile_options(${name} PRIVATE ${QM_TEST_OPTIMIZE})
  if(T_GUI)
    target_compile_definitions(${name} PRIVATE QM_TEST_GUI)
    target_link_libraries(${name} PRIVATE qm_testmain_gui Qt6::Widgets)
  else()
    target_link_libraries(${name} PRIVATE qm_testmain)
  endif()
  # LOCK names a resource (say "ipc", the fixed local server name) that
  # tests of different programs must not use at the same time.
  # The label is the program's name: ctest -L picks whole programs.
  set(_props ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS ${name})
  if(T_LOCK)
    list(APPEND _props RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()
include(GoogleTest)

# The stand-ins for the printer makers' libraries are built into a folder of
# their own, never beside the programs: a driver that found one there would
# "print" on a shop's computer with no printer attached. Tests copy them from
# here into a folder they point the drivers at; qmctl --library-dir takes
# this folder too.
set(QM_STANDIN_DIR ${CMAKE_BINARY_DIR}/standin)

# qm_standin_library(NAME SOURCE) — our stand-in for a printer maker's library:
# a shared library named as the driver loads it (NAME.dll, libNAME.so) with
# only its exports visible, which really goes away when unloaded.
function(qm_standin_library name source)
  add_library(${name} SHARED ${source} ${CMAKE_SOURCE_DIR}/tools/vendorlibs/common/StandIn.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/vendorlibs/common ${CMAKE_SOURCE_DIR}/tools/common)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${QM_STANDIN_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${QM_STANDIN_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${QM_STANDIN_DIR})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -fno-gnu-unique)
  endif()
  if(QM_FUZZ)
    # libFuzzer keeps reading a module's coverage counters after it is
    # unloaded, and the drivers unload these on every disconnection.
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(MINGW)
    # Undecorated export names for the standard calling convention, and no
    # MinGW runtime DLLs to find: one file, as a maker ships it.
    target_link_options(${name} PRIVATE -Wl,--kill-at -static)
  endif()
  if(WIN32)
    set_target_properties(${name} PROPERTIES PREFIX "")
  else()
    set_target_properties(${name} PROPERTIES PREFIX "lib")
    target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  endif()
  # A build folder from before the stand-ins moved may still hold a copy
  # beside the programs.
  file(REMOVE ${CMAKE_BINARY_DIR}/bin/${name}.dll ${CMAKE_BINARY_DIR}/bin/lib${name}.so)
endfunction()
