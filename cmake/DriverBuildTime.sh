#!/bin/sh
# Writes and compiles the build time of a driver plug-in: <object> <compiler>. Run just before the
# plug-in is linked, so the time is that of the link and nothing else is rebuilt for it.
set -e
obj=$1
src=${obj%.o}.cpp
printf 'extern "C" __attribute__((visibility("hidden"))) const wchar_t zrnDriverBuildTime[] = L"%s";\n' \
    "$(date +%Y-%m-%dT%H:%M:%S%z)" >"$src"
"$2" -c -fPIC -o "$obj" "$src"
