# Areas of the program and the directions in which they may link.
#
# Orvexa's areas, lowest first. A library of an area links libraries of its
# own area and of lower areas only; a lower area reaches a higher one through
# a call site that the program fills, or through a notification. scanbridge
# is a deliverable of its own: it links nothing of Orvexa's and nothing of
# Orvexa's links it.
set(ORVEXA_AREA_ORDER platform nsui config widgets imaging store viewer browse cloud shell)
set(ORVEXA_SEPARATE_AREAS scanbridge)

# orvexa_area(<target> <area>): files the library under an area.
function(orvexa_area target area)
  list(FIND ORVEXA_AREA_ORDER ${area} rank)
  list(FIND ORVEXA_SEPARATE_AREAS ${area} separate)
  if(rank EQUAL -1 AND separate EQUAL -1)
    message(FATAL_ERROR "orvexa_area: ${target}: unknown area '${area}'")
  endif()
  set_property(TARGET ${target} PROPERTY ORVEXA_AREA ${area})
  set_property(GLOBAL APPEND PROPERTY ORVEXA_AREA_TARGETS ${target})
endfunction()

# orvexa_export_headers(<target> <prefix> <folder>): callers of the target
# include the headers of <folder> as "<prefix>/...", from an include root of
# the target's own that holds nothing else.
function(orvexa_export_headers target prefix folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(REMOVE ${root}/${prefix})
  file(CREATE_LINK ${folder} ${root}/${prefix} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

function(_orvexa_area_rank area out)
  list(FIND ORVEXA_AREA_ORDER ${area} rank)
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# orvexa_check_areas(): fails the configuration when a library links a library
# of a higher area, when scanbridge and Orvexa link each other, or when an
# area exports the repository root as an include root.
function(orvexa_check_areas)
  get_property(targets GLOBAL PROPERTY ORVEXA_AREA_TARGETS)
  set(errors "")
  foreach(t IN LISTS targets)
    get_target_property(area ${t} ORVEXA_AREA)
    _orvexa_area_rank(${area} rank)
    set(linked "")
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${prop})
      if(libs)
        list(APPEND linked ${libs})
      endif()
    endforeach()
    foreach(lib IN LISTS linked)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(NOT TARGET ${lib})
        continue()
      endif()
      get_target_property(libarea ${lib} ORVEXA_AREA)
      if(NOT libarea OR libarea STREQUAL area)
        continue()
      endif()
      _orvexa_area_rank(${libarea} librank)
      if(rank EQUAL -1 OR librank EQUAL -1)
        list(APPEND errors "${t} (${area}) links ${lib} (${libarea}): separate deliverables")
      elseif(librank GREATER rank)
        list(APPEND errors "${t} (${area}) links upward to ${lib} (${libarea})")
      endif()
    endforeach()
    foreach(prop INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(dirs ${t} ${prop})
      if(dirs)
        foreach(dir IN LISTS dirs)
          get_filename_component(dir "${dir}" ABSOLUTE)
          if(dir STREQUAL PROJECT_SOURCE_DIR)
            list(APPEND errors "${t} (${area}) uses the repository root as an include root")
          endif()
        endforeach()
      endif()
    endforeach()
  endforeach()
  if(errors)
    list(REMOVE_DUPLICATES errors)
    string(REPLACE ";" "\n  " text "${errors}")
    message(FATAL_ERROR "Area rules broken:\n  ${text}")
  endif()
endfunction()
