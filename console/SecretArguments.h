// Secrets of connection strings given on the command line, kept out of the process list.
#pragma once

#include "zrn/Arguments.h"

#include <initializer_list>

namespace console {

// Overwrites, in the program's own argument list, the value of every option of connectionKeys (as
// "--name VALUE", "--name=VALUE", "-k VALUE" or "-kVALUE", read as args reads its options), every other
// argument or option value that names a driver (SQLConnection::driverName), and the value of every option the parser
// refuses (an unknown name, a value given to an option that takes none), with its form masked by
// SQLConnection::maskConnStr,
// so that the process list (ps, /proc/PID/cmdline) no longer shows a secret or a value of a key the
// driver does not take. The other arguments (operands, other options' values) stay as given. Called as
// soon as the arguments are read: the copies the parser made are left alone. The masked form is cut to
// the value's length; the rest becomes NULs.
void hideSecretArguments(int argc, char** argv, const ZRN_NS::Arguments& args,
                         std::initializer_list<int> connectionKeys);

}  // namespace console
