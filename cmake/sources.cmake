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
