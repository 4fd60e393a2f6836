# The library a subsystem's folder builds: brackwind_<folder>, except the
# shell's services in src/sdl.
function(brackwind_subsystem_library sub out)
  if(sub STREQUAL "sdl")
    set(${out} brackwind_shell PARENT_SCOPE)
  else()
    set(${out} brackwind_${sub} PARENT_SCOPE)
  endif()
endfunction()

# Writes the subsystem libraries' link lists, as configured, where the
# layering test reads them: the test then checks the real targets, not a copy
# of their dependency lists.
function(brackwind_write_link_graph out)
  set(text "")
  foreach(sub IN LISTS BRACKWIND_SUBSYSTEMS)
    brackwind_subsystem_library(${sub} lib)
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${lib} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${lib} LINK_LIBRARIES)
    endif()
    if(NOT links)
      set(links "")
    endif()
    string(REPLACE ";" " " links "${links}")
    string(APPEND text "${sub} ${lib}: ${links}\n")
  endforeach()
  file(WRITE "${out}" "${text}")
endfunction()
