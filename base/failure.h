// The two ways of stopping on a failure.  Portable declarations: the stub shows its boxes and
// leaves through the innermost exit frame; the native test harness records the failure and
// returns to its own frame (tests/support/host_io).
#pragma once

// An expected failure: one error box with `text`, then the non-local exit to the innermost exit
// frame (the extraction run's while one is active, otherwise start-up's) with the failure's exit
// code: the run's, or start-up's before the main dialog exists.
[[noreturn]] void FatalError(const char *text);

// A failure that should not happen (above all a bounded string operation whose result does not
// fit): a warning naming `source` and `line`, the report file, and the end of the process with
// exit code 1.
[[noreturn]] void InternalError(const char *source, int line);
