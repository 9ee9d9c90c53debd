# The configure step's include checks on small source trees: an include from a layer above (or
# from the producer) is refused with the file named, one from a layer below is accepted.
#   cmake -DRG_SOURCE_DIR=<repository> -DRG_WORK_DIR=<empty folder> -P layer_check_test.cmake
# With RG_CHECK=<viewer|consumer> and RG_TREE=<folder> it runs one check on that tree instead.
cmake_minimum_required(VERSION 3.25)

if(DEFINED RG_CHECK)
  set(PROJECT_SOURCE_DIR ${RG_TREE})
  include(${RG_SOURCE_DIR}/cmake/RgLayers.cmake)
  if(RG_CHECK STREQUAL "viewer")
    rg_viewer_layer_includes(${RG_TREE}/viewer)
  else()
    rg_consumer_includes(${RG_TREE}/consumer)
  endif()
  return()
endif()

# Each case: check|file under the tree|included header|"ok" or the text the refusal must name.
set(cases
  "viewer|viewer/app/MainWindow.cpp|views/PointCloudView.h|ok"
  "viewer|viewer/depthscope/main.cpp|app/MainWindow.h|ok"
  "viewer|viewer/views/View.cpp|datalayer/Camera.h|ok"
  "viewer|viewer/datalayer/Camera.cpp|widgets/Tree.h|ok"
  "viewer|viewer/widgets/editors/IntEditor.cpp|base/NumberFormat.h|ok"
  "viewer|viewer/base/Trace.h|minimalsdk/Loggers.h|ok"
  "viewer|viewer/datalayer/Camera.cpp|consumer/CVireoCamera.h|ok"
  "viewer|viewer/app/MainWindow.cpp|depthscope/Options.h|viewer/app/MainWindow.cpp includes \"depthscope/Options.h\""
  "viewer|viewer/views/View.cpp|app/MainWindow.h|viewer/views/View.cpp includes \"app/MainWindow.h\""
  "viewer|viewer/widgets/tree/Model.cpp|datalayer/Camera.h|viewer/widgets/tree/Model.cpp includes"
  "viewer|viewer/minimalsdk/Runtime.cpp|base/Trace.h|viewer/minimalsdk/Runtime.cpp includes"
  "viewer|viewer/logging/LogWindow.h|widgets/Tree.h|viewer/logging/LogWindow.h includes"
  "viewer|viewer/datalayer/Camera.cpp|transport/gvcp/GvcpPackets.h|viewer/datalayer/Camera.cpp includes"
  "consumer|consumer/consumer/Camera.h|consumer/Port.h|ok"
  "consumer|consumer/consumer/Camera.h|GenApi/GenApi.h|ok"
  "consumer|consumer/consumer/Camera.h|gentl/core/CHandleRegistry.h|consumer/consumer/Camera.h includes"
  "consumer|consumer/consumer/Camera.h|datalayer/Camera.h|consumer/consumer/Camera.h includes")

set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 check)
  list(GET case 1 file)
  list(GET case 2 header)
  list(GET case 3 expected)
  math(EXPR index "${index} + 1")
  set(tree ${RG_WORK_DIR}/case${index})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/${file} "#pragma once\n#include <vector>\n  #  include \"${header}\"  // why\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DRG_SOURCE_DIR=${RG_SOURCE_DIR} -DRG_CHECK=${check}
                          -DRG_TREE=${tree} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REPLACE "\n" " " out "${out}")
  if(expected STREQUAL "ok")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${file} including ${header} was refused: ${out}")
    endif()
  elseif(result EQUAL 0)
    message(SEND_ERROR "${file} including ${header} was accepted")
  else()
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${file} including ${header}: the refusal does not say \"${expected}\": ${out}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${RG_WORK_DIR})
