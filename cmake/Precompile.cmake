# Precompiled headers (g++ only; -DQM_PCH=OFF leaves them out).
#
# The Qt, standard-library and GoogleTest headers are most of what every
# file of ours compiles. cmake/pch/*.h are each compiled once per build folder
# in a carrier target (qm_pch_*), and every target of ours reuses the carrier
# that fits what it links (REUSE_FROM): Qt.h, Widgets.h for the window, Test.h
# and TestWidgets.h for the test programs. A carrier is created after the
# sanitizer flags, in the top folder, so its flags are its users' flags; g++
# says so (-Winvalid-pch) if they ever differ.
#
# Only stable system headers go into cmake/pch: a header of ours there would
# rebuild everything when it changes. The build without tests configures
# QM_PCH=OFF (scripts/test --all), which keeps every file including what it
# uses.
option(QM_PCH "Precompiled headers for Qt, the standard library and GoogleTest (g++)" ON)

# Whether target T reaches library L through what it links (our targets
# followed, generator expressions and LINK_ONLY taken apart).
function(_qm_links_to t lib out)
  set(_seen)
  set(_todo ${t})
  set(_found FALSE)
  while(_todo)
    list(POP_FRONT _todo _t)
    if(_t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    if(_t STREQUAL lib)
      set(_found TRUE)
      break()
    endif()
    if(NOT TARGET ${_t})
      continue()
    endif()
    get_target_property(_alias ${_t} ALIASED_TARGET)
    if(_alias)
      list(APPEND _todo ${_alias})
      continue()
    endif()
    get_target_property(_type ${_t} TYPE)
    set(_deps)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_d ${_t} LINK_LIBRARIES)
      if(_d)
        list(APPEND _deps ${_d})
      endif()
    endif()
    get_target_property(_d ${_t} INTERFACE_LINK_LIBRARIES)
    if(_d)
      list(APPEND _deps ${_d})
    endif()
    foreach(d ${_deps})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" d "${d}")
      if(d MATCHES "^[A-Za-z0-9_:.+-]+$")
        list(APPEND _todo ${d})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# A carrier takes the include folders, options and definitions of the Qt
# libraries it names, but not their QT_<MODULE>_LIB definitions: g++ rejects
# a precompiled header made with a macro its user does not define, and
# accepts users that define more (when the header does not look at them).
function(_qm_pch_carrier name header)
  cmake_parse_arguments(C "" "" "QT;LIBS" ${ARGN})
  set(_src ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  if(NOT EXISTS ${_src})
    file(WRITE ${_src} "// Carrier of the precompiled header ${header}.\n")
  endif()
  add_library(${name} OBJECT ${_src})
  foreach(lib ${C_QT})
    target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_OPTIONS>)
    target_compile_definitions(${name} PRIVATE
      $<FILTER:$<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>,EXCLUDE,^QT_[A-Z0-9]+_LIB$>)
  endforeach()
  target_link_libraries(${name} PRIVATE ${C_LIBS})
  target_precompile_headers(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/${header})
  # Only its header is used; its object file need not be built.
  set_target_properties(${name} PROPERTIES AUTOMOC OFF EXCLUDE_FROM_ALL ON)
endfunction()

# Gives every C++ target of the project that links Qt the precompiled header
# that fits it. Call once, at the end of the top CMakeLists.
function(qm_precompile_all)
  if(NOT QM_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  _qm_pch_carrier(qm_pch_qt Qt.h QT Qt6::Core Qt6::Network)
  _qm_pch_carrier(qm_pch_widgets Widgets.h QT Qt6::Widgets Qt6::Network)
  set(_carriers qm_pch_qt qm_pch_widgets)
  if(TARGET GTest::gtest)
    _qm_pch_carrier(qm_pch_test Test.h QT Qt6::Core Qt6::Network LIBS GTest::gtest)
    _qm_pch_carrier(qm_pch_test_widgets TestWidgets.h QT Qt6::Widgets Qt6::Network LIBS GTest::gtest)
    list(APPEND _carriers qm_pch_test qm_pch_test_widgets)
  endif()

  set(_dirs ${CMAKE_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${_targets})
      get_target_property(_type ${t} TYPE)
      if(NOT _type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR t IN_LIST _carriers)
        continue()
      endif()
      get_target_property(_own ${t} PRECOMPILE_HEADERS)
      get_target_property(_reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
      get_target_property(_off ${t} QM_NO_PCH)
      if(_own OR _reuse OR _off)
        continue()
      endif()
      _qm_links_to(${t} Qt6::Core _qt)
      if(NOT _qt)
        continue()
      endif()
      _qm_links_to(${t} Qt6::Widgets _widgets)
      set(_test FALSE)
      if(TARGET GTest::gtest)
        _qm_links_to(${t} GTest::gtest _test)
      endif()
      if(_test AND _widgets)
        set(_carrier qm_pch_test_widgets)
      elseif(_test)
        set(_carrier qm_pch_test)
      elseif(_widgets)
        set(_carrier qm_pch_widgets)
      else()
        set(_carrier qm_pch_qt)
      endif()
      target_precompile_headers(${t} REUSE_FROM ${_carrier})
      # AUTOMOC's mocs_compilation.cpp is empty in most targets (the .cpp
      # includes its moc file): loading the header would be all its cost.
      get_target_property(_automoc ${t} AUTOMOC)
      if(_automoc)
        get_target_property(_bin ${t} BINARY_DIR)
        set_source_files_properties(${_bin}/${t}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${t}
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endwhile()
endfunction()
