// Secrets of connection strings given on the command line, kept out of the process list.
#pragma once

namespace console {

// Overwrites, in the program's own argument list, every argument that holds a secret of a connection
// string (a value that SQLConnection::maskConnStr masks) with its masked form, so that the process list
// (ps, /proc/PID/cmdline) no longer shows it. Called as soon as the arguments are read: the copies the
// parser made are left alone. The masked form is cut to the argument's length; the rest becomes NULs.
void hideSecretArguments(int argc, char** argv);

}  // namespace console
