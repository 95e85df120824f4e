# Compiler warnings, sanitizers and library configuration shared by every target of the project.

# Macros that change what a library header declares must be the same in every translation unit:
# BOOST_ASIO_NO_DEPRECATED changes the return type of basic_socket::close/cancel/open/assign,
# which is not part of the mangled name, so two views of one function would link as one and
# callers of the other view would pass their arguments shifted. Set here, for the whole tree.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_URL_NO_LIB)
# Each thread keeps this many freed coroutine frames (and as many handler and signal blocks) for
# reuse instead of Asio's two: one request's chain of coroutines holds about ten frames at once,
# and with two kept nearly every frame of the next request came from malloc. Part of the layout
# of Asio's per-thread state, so also the same everywhere.
add_compile_definitions(BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16)

add_library(vellumo_options INTERFACE)
target_compile_options(vellumo_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
if(VELLUMO_WERROR)
  target_compile_options(vellumo_options INTERFACE -Werror)
endif()
if(VELLUMO_SANITIZE)
  target_compile_options(vellumo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vellumo_options INTERFACE -fsanitize=address,undefined)
endif()
# -Wno-tsan: GCC warns that the sanitizer cannot see std::atomic_thread_fence, which Asio's
# handler invocation uses (std_fenced_block). Those fences only repeat the ordering that the
# scheduler's and reactor's mutexes already give, which the sanitizer does see.
if(VELLUMO_SANITIZE_THREAD)
  target_compile_options(vellumo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(vellumo_options INTERFACE -fsanitize=thread)
endif()
if(WIN32)
  # Asio picks its thread class by whether _POSIX_THREADS (from the compiler's pthread headers) is
  # defined when its configuration is read, which depends on what a translation unit included
  # first. Two picks in one program give an io_context's timer thread two layouts, and the
  # shutdown of one unit then joins the other's thread object (a wrong handle, a hang). One pick
  # for every unit: the POSIX threads the compiler's runtime is built on.
  add_compile_definitions(BOOST_ASIO_HAS_PTHREADS=1)
  target_compile_definitions(vellumo_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  target_link_options(vellumo_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()
