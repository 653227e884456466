# The installed interface of libvelorin_pemb: the given root headers and every header of
# the project they include, directly or not. The #include lines are followed through the
# project's include folders when CMake configures, so a header that a root starts to
# include is installed without a list to keep up; headers of the system and of the C++
# library are left to the compiler. Each header keeps its path below its include folder
# (pemb/api_module.h, quib/detail/engine_hooks.h, status/status.h, ...).
#
# pemb_public_headers(<out-var> ROOTS <header>... SEARCH <include folder>...)
#   sets <out-var> to a list of "<include folder>|<relative path>" pairs.
function(pemb_public_headers out_var)
  cmake_parse_arguments(H "" "" "ROOTS;SEARCH" ${ARGN})
  set(pending ${H_ROOTS})
  set(done "")
  set(pairs "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST done)
      continue()
    endif()
    list(APPEND done ${header})
    # Which include folder holds it, and its path below that folder.
    set(found "")
    foreach(dir IN LISTS H_SEARCH)
      cmake_path(IS_PREFIX dir "${header}" NORMALIZE under)
      if(under)
        file(RELATIVE_PATH rel "${dir}" "${header}")
        set(found "${dir}|${rel}")
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "public header outside the include folders: ${header}")
    endif()
    list(APPEND pairs "${found}")
    # Re-run the search when the header changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
    file(STRINGS "${header}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" name
             "${line}")
      foreach(dir IN LISTS H_SEARCH)
        if(EXISTS "${dir}/${name}" AND NOT IS_DIRECTORY "${dir}/${name}")
          list(APPEND pending "${dir}/${name}")
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out_var} ${pairs} PARENT_SCOPE)
endfunction()
