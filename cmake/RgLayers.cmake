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
  _rg_check_includes("${dir}" GLOB "${RG_PRODUCER_LAYER_ROOTS}" "${ARGN}")
endfunction()

# _rg_check_includes(<dir> GLOB|GLOB_RECURSE <roots> <allowed>): every quoted include with a
# folder whose first folder is one of <roots>, in a source or header of <dir> (GLOB_RECURSE:
# and of its subfolders), lies under one of the <allowed> paths.
function(_rg_check_includes dir glob roots allowed)
  file(${glob} sources ${dir}/*.h ${dir}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" root "${header}")
      if(NOT root IN_LIST roots OR NOT header MATCHES "/")
        continue()
      endif()
      set(ok FALSE)
      foreach(path IN LISTS allowed)
        string(FIND "${header}" "${path}/" at)
        if(at EQUAL 0)
          set(ok TRUE)
          break()
        endif()
      endforeach()
      if(NOT ok)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
        message(FATAL_ERROR "${shown} includes \"${header}\" from a layer it may not use "
                            "(allowed: ${allowed})")
      endif()
    endforeach()
  endforeach()
endfunction()

# The viewer's layers under src/viewer, from the top: each uses only itself and the layers after
# it in this list. None of them includes the producer's headers: the viewer loads the producer
# at run time through the consumer helper.
set(RG_VIEWER_LAYERS depthscope app views datalayer widgets logging base minimalsdk)

# rg_viewer_layer_includes(<viewer dir>): checks every layer folder of the viewer, subfolders
# included.
function(rg_viewer_layer_includes viewer_dir)
  set(roots ${RG_VIEWER_LAYERS} ${RG_PRODUCER_LAYER_ROOTS})
  set(allowed ${RG_VIEWER_LAYERS})
  foreach(layer IN LISTS RG_VIEWER_LAYERS)
    _rg_check_includes("${viewer_dir}/${layer}" GLOB_RECURSE "${roots}" "${allowed}")
    list(POP_FRONT allowed)
  endforeach()
endfunction()

# rg_consumer_includes(<dir>): the header-only consumer helper uses the GenTL header and the
# node-map engine only, never the producer's or a program's headers (programs load the
# producer at run time; the helper is what they share).
function(rg_consumer_includes dir)
  _rg_check_includes("${dir}" GLOB_RECURSE
                     "${RG_VIEWER_LAYERS};${RG_PRODUCER_LAYER_ROOTS};consumer" "consumer")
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
