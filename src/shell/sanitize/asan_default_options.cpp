// Sanitizer defaults of the processes that host Qt WebEngine (the window binary and the shell's
// test suite), linked only into sanitizer builds.
//
// Qt WebEngine's own (uninstrumented) code frees some of its objects with a sized delete of
// another size when a page is destroyed at exit, which the address sanitizer reports as a
// new-delete-type-mismatch. That report kind cannot be suppressed by stack or library, so the
// check is off in these processes; every other check stays on, and the other test suites run
// with all checks.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

// Allocations that Qt WebEngine and the system libraries it loads (font configuration, device
// monitoring) keep until the process ends. Only these libraries are named; a leak whose stack
// passes through none of them is still reported.
// The count of suppressed allocations is not printed at exit: standard error holds only what
// the application writes, as in the other builds.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\n"
         "leak:libfontconfig.so\n"
         "leak:libudev.so\n";
}

// Libraries stay loaded until the process ends. Under an X display Qt's GL integration loads
// Mesa's GLX library and its driver and unloads them when the window system connection closes;
// what their globals still pointed at then shows as a leak of an "<unknown module>", which no
// suppression can name. The leak check at exit runs with every library still in place.
extern "C" int dlclose(void*) { return 0; }
