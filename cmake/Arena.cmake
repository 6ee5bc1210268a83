# Shared build helpers for every module.

set(ARENA_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(ARENA_TESTDATA_DIR ${CMAKE_CURRENT_SOURCE_DIR}/../shared/testdata)

# In CI every part the tests need must be there: a suite never passes by not being built or run.
if("$ENV{CI}" STREQUAL "true")
  set(ARENA_REQUIRE_ALL ON)
endif()

# Something a folder's tests need is missing: a warning on a developer's machine, an error in CI.
function(arena_missing message)
  if(ARENA_REQUIRE_ALL)
    message(FATAL_ERROR "${message} (required in CI)")
  endif()
  message(WARNING "${message}")
endfunction()

# The tests of a folder need these targets. A module left out on purpose (ARENA_MODULES, or the
# Qt parts with ARENA_WITH_QT off) takes its tests along; otherwise a missing target is a fault in
# the build files, and the folder's tests must not vanish quietly.
macro(arena_tests_need)
  foreach(_need ${ARGN})
    if(NOT TARGET ${_need})
      if(ARENA_MODULES OR NOT ARENA_WITH_QT)
        return()
      endif()
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: its tests need ${_need}, which is not built")
    endif()
  endforeach()
endmacro()

# Warnings for one target, errors in CI.
function(arena_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ARENA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# arena_library(name [QT_FREE] SOURCES ... [LIBS ...]): a static library whose headers are
# included as "module/header.h" from the repository root. A QT_FREE library may link only other
# QT_FREE libraries and plain C++ ones; configuring fails when it names anything of Qt.
function(arena_library name)
  cmake_parse_arguments(ARG "QT_FREE" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARENA_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  arena_warnings(${name})
  if(ARG_QT_FREE)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF ARENA_QT_FREE ON)
    foreach(lib ${ARG_LIBS})
      if(lib MATCHES "^Qt" OR (lib MATCHES "^arena_" AND NOT TARGET ${lib}))
        message(FATAL_ERROR "${name} is Qt-free but links ${lib}")
      endif()
      if(lib MATCHES "^arena_")
        get_target_property(free ${lib} ARENA_QT_FREE)
        if(NOT free)
          message(FATAL_ERROR "${name} is Qt-free but links ${lib}, which is not")
        endif()
      endif()
    endforeach()
  endif()
endfunction()

# arena_test(name LABEL unit|gui|e2e SOURCES ... [LIBS ...]): one GoogleTest executable, one ctest entry.
# gui and e2e tests run on an X server of their own (cmake/with-display.sh).
function(arena_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ARENA_TESTDATA_DIR="${ARENA_TESTDATA_DIR}"
                                             ARENA_SOURCE_DIR="${ARENA_SOURCE_DIR}"
                                             ARENA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  arena_warnings(${name})
  if(ARG_LABEL STREQUAL "unit")
    add_test(NAME ${name} COMMAND ${name})
  else()
    # Each test that may open a window gets an X server of its own: tests running side by side
    # on one display would take each other's keyboard focus.
    add_test(NAME ${name} COMMAND ${ARENA_SOURCE_DIR}/cmake/with-display.sh $<TARGET_FILE:${name}>)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# arena_fuzzer(name SOURCES ... [LIBS ...]): a libFuzzer target, built only with ARENA_FUZZ.
function(arena_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARENA_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# arena_bench(name SOURCES ... [LIBS ...]): a Google Benchmark program.
function(arena_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE ARENA_SOURCE_DIR="${ARENA_SOURCE_DIR}")
  arena_warnings(${name})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt.
macro(arena_add_subfolders)
  file(GLOB _arena_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _arena_children)
  foreach(_child ${_arena_children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()
