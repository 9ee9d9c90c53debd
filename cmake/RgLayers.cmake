# Layers of the producer. Each layer is a folder under src/producer and a static PIC target;
# headers are included by their path under src/producer ("transport/gvcp/GvcpPackets.h").
# The configure step refuses an include that reaches a layer above, and a link that a layer
# must not have.

set(RG_PRODUCER_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/src/producer)
# Folders under src/producer that hold layers; an include starting with one of them is checked.
set(RG_PRODUCER_LAYER_ROOTS gentl transport platform gev host)

# rg_producer_layer(<target>): the settings every layer library shares.
function(rg_producer_layer target)
  target_include_directories(${target} PUBLIC ${RG_PRODUCER_INCLUDE_DIR})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# rg_layer_includes(<dir> <allowed>...): every producer header that a source in <dir> includes
# lies under one of the allowed paths (a path allows everything below it).
function(rg_layer_includes dir)
  file(GLOB sources ${dir}/*.h ${dir}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" root "${header}")
      if(NOT root IN_LIST RG_PRODUCER_LAYER_ROOTS OR NOT header MATCHES "/")
        continue()
      endif()
      set(allowed FALSE)
      foreach(path IN LISTS ARGN)
        string(FIND "${header}" "${path}/" at)
        if(at EQUAL 0)
          set(allowed TRUE)
          break()
        endif()
      endforeach()
      if(NOT allowed)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
        message(FATAL_ERROR "${shown} includes \"${header}\" from a layer it may not use "
                            "(allowed: ${ARGN})")
      endif()
    endforeach()
  endforeach()
endfunction()

# rg_forbid_links(<target> <forbidden>...): none of the forbidden targets is linked by
# <target>, directly or through the libraries it links. Checked at the end of the configure
# step, when every target has its links.
function(rg_forbid_links target)
  string(JOIN "," forbidden ${ARGN})
  set_property(GLOBAL APPEND PROPERTY RG_FORBIDDEN_LINK_CHECKS "${target}=${forbidden}")
endfunction()

function(_rg_link_closure target out)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${current} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(rg_check_forbidden_links)
  get_property(checks GLOBAL PROPERTY RG_FORBIDDEN_LINK_CHECKS)
  foreach(check IN LISTS checks)
    string(REGEX REPLACE "=.*$" "" target "${check}")
    string(REGEX REPLACE "^[^=]*=" "" parts "${check}")
    string(REPLACE "," ";" parts "${parts}")
    _rg_link_closure(${target} closure)
    foreach(forbidden IN LISTS parts)
      if(forbidden IN_LIST closure)
        message(FATAL_ERROR "${target} links ${forbidden}, which its layer must not use")
      endif()
    endforeach()
  endforeach()
endfunction()
