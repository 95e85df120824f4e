# vellumo_collect_sources(OUT DIR...): the .cpp files of the given folders, leaving out the
# implementations and tests meant for the other operating system (*_posix.cpp / *_win32.cpp,
# also spelled *_posix_test.cpp / *_win32_test.cpp).
function(vellumo_collect_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND result ${found})
  endforeach()
  if(WIN32)
    list(FILTER result EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER result EXCLUDE REGEX "_win32(_test)?\\.cpp$")
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# vellumo_collect_test_sources(OUT DIR): the test sources of one module's suite: DIR and the
# folders below it, which mirror the module's sub-folders. A "helpers" folder holds programs
# that tests start, not tests, and is left out.
function(vellumo_collect_test_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER found EXCLUDE REGEX "/helpers/")
  if(WIN32)
    list(FILTER found EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER found EXCLUDE REGEX "_win32(_test)?\\.cpp$")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
