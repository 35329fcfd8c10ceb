// Defaults of the sanitizer runtimes for the programs of the fuzzing build
// (the fuzz targets and the host unit tests), so that a run by hand reports
// the same way as scripts/sanitize.
extern "C" {

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// The program's own fatal-signal handler (the panic log) stays in charge of
// the signals it records; a fault there still ends the program.
const char* __asan_default_options() {
  return "detect_stack_use_after_return=1:check_initialization_order=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}

const char* __lsan_default_options() { return "print_suppressions=0"; }

// Allocations kept on purpose for the life of the process: a replaced log
// service is closed but never freed (a thread may still be writing through
// it), and the font and GLib caches of the toolkit live until exit.
const char* __lsan_default_suppressions() {
  return "leak:velnor::log::build_service\n"
         "leak:libfontconfig.so\n"
         "leak:g_malloc0\n";
}
}
