# Stream side of the transport library: grabber interface and factory, socket grabber,
# filter-driver grabbers behind the control-device layer, stream parameter helper.
target_sources(rg_transport PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/StreamGrabber.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CStreamGrabberSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CStreamGrabberNdisIm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CStreamGrabberNi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetworkAdapters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CStreamParamHelper.cpp)
