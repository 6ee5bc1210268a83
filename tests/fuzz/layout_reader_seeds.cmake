# Seeds for fuzz_layout_reader: generated documents over a spread of parameters, and the JSON test
# suite's texts. Run as: cmake -DTOOL=arena-layout -DSUITE=dir -DOUT=dir -P layout_reader_seeds.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(index 0)
foreach(arguments
    "--seed;20260910"
    "--seed;0;--width;30;--depth;20;--density;0;--wear;1"
    "--seed;4294967295;--width;80;--depth;60;--density;1;--wear;0"
    "--seed;7;--width;52.5;--depth;37.25;--density;0.3"
    "--seed;12345;--width;42;--depth;24;--density;0.9;--wear;0.5")
  execute_process(COMMAND ${TOOL} ${arguments} OUTPUT_FILE ${OUT}/layout-${index}.json RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "arena-layout ${arguments} failed: ${result}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
if(IS_DIRECTORY ${SUITE})
  file(GLOB suite ${SUITE}/*.json)
  file(COPY ${suite} DESTINATION ${OUT})
endif()
