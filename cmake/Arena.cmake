# Shared build helpers for every module.

set(ARENA_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(ARENA_TESTDATA_DIR ${CMAKE_CURRENT_SOURCE_DIR}/../shared/testdata)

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
# gui and e2e tests expect a display; scripts/test runs ctest under xvfb-run.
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
  add_test(NAME ${name} COMMAND ${name})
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
