// Leak checking of programs that draw text. Fontconfig keeps every font it
// has matched for the life of the process, in caches the leak checker
// (LeakSanitizer, part of the asan build) cannot trace, so it reports them as
// leaks at exit. Including this header in exactly one source file of a
// program (a test program, say) tells the checker to pass over memory that
// fontconfig allocated; everything else is still checked. Without the leak
// checker the function is never called.
#pragma once

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
