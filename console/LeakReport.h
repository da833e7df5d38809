// The end of a console program: the library's cleanup and, in the debug variants, the report of the
// blocks still allocated once the program and the library have released what they held.
#pragma once

namespace console {

// Call as the program's last step, after its writers and arguments are destroyed and the global
// report writer is cleared. Runs the library's cleanup (which unloads the drivers); in the debug
// variants then lists on standard error, as "Global memory leak!" and one row a block, what is still
// allocated: only what the program really left behind, nothing when it left nothing.
void cleanupAndReportLeaks();

}  // namespace console
