# The Windows build (cross-compiled with MinGW-w64 by scripts/build-windows):
# what the Linux build takes from Debian's packages comes from elsewhere here.
#   pugixml      its one source file, from Debian's source package
#                (scripts/setup-windows-deps fetches it): QM_PUGIXML_SOURCE
#   zlib         Qt's own copy, which Qt6Core.dll exports (z_ names)
#   OpenSSL      none: CNG (bcrypt) for the templates, Schannel for HTTPS
#   GoogleTest   Debian's sources in /usr/src/googletest
# Tests run through Wine: CMAKE_CROSSCOMPILING_EMULATOR (scripts/wine-run).
enable_language(RC)
set(QM_PUGIXML_SOURCE "" CACHE PATH "pugixml's source folder (the one holding src/pugixml.cpp)")
if(NOT EXISTS "${QM_PUGIXML_SOURCE}/src/pugixml.cpp")
  message(FATAL_ERROR "QM_PUGIXML_SOURCE: no src/pugixml.cpp in '${QM_PUGIXML_SOURCE}' (scripts/setup-windows-deps)")
endif()
add_library(qm_pugixml STATIC ${QM_PUGIXML_SOURCE}/src/pugixml.cpp)
target_include_directories(qm_pugixml SYSTEM PUBLIC ${QM_PUGIXML_SOURCE}/src)
add_library(pugixml::pugixml ALIAS qm_pugixml)

find_package(Qt6 REQUIRED COMPONENTS ZlibPrivate)
add_library(ZLIB::ZLIB INTERFACE IMPORTED)
target_link_libraries(ZLIB::ZLIB INTERFACE Qt6::ZlibPrivate)

if(QM_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
  endif()
  # Listing a test program's cases means starting it under Wine: do it when
  # ctest runs, not after every link.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# Programs need no console window, Quillmark none at all; the version shows
# in the file's properties (packaging/windows/version.rc.in).
set(QM_WINDOWS_RC_IN ${CMAKE_SOURCE_DIR}/packaging/windows/version.rc.in)

# qm_windows_resource(TARGET DESCRIPTION) — the version resource of TARGET.
function(qm_windows_resource target description)
  get_target_property(_type ${target} TYPE)
  set(QM_RC_NAME ${target})
  set(QM_RC_ICON "")
  if(target STREQUAL "Quillmark" OR target STREQUAL "qmhub")
    set(QM_RC_ICON "1 ICON \"${CMAKE_SOURCE_DIR}/packaging/windows/quillmark.ico\"")
  endif()
  set(QM_RC_DESCRIPTION "${description}")
  if(_type STREQUAL "EXECUTABLE")
    set(QM_RC_FILETYPE VFT_APP)
    set(QM_RC_FILE ${target}.exe)
  else()
    set(QM_RC_FILETYPE VFT_DLL)
    set(QM_RC_FILE ${target}.dll)
  endif()
  set(_rc ${CMAKE_BINARY_DIR}/generated/${target}.rc)
  configure_file(${QM_WINDOWS_RC_IN} ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()

# Once every target exists: the programs' resources, and no console window
# for the two that a shop's user starts (qmhub runs from a browser's link).
function(qm_windows_programs)
  foreach(pair "Quillmark|Drukowanie paragonów fiskalnych" "qmhub|Quillmark: przekazywanie poleceń"
               "qmctl|Quillmark: drukarka z wiersza poleceń" "qmsim|Quillmark: wirtualna drukarka fiskalna"
               "qmcrypt|Quillmark: szyfrowanie szablonów" "elzabdr|Zastępcza biblioteka drukarki Elzab"
               "fprnuser|Zastępcza biblioteka drukarki Farex")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 _target)
    list(GET pair 1 _description)
    if(TARGET ${_target})
      qm_windows_resource(${_target} "${_description}")
    endif()
  endforeach()
  foreach(_target Quillmark qmhub)
    if(TARGET ${_target})
      set_target_properties(${_target} PROPERTIES WIN32_EXECUTABLE ON)
    endif()
  endforeach()
endfunction()
