# Sourced by the test-server scripts.

# cache_folder VARIABLE prints the private folder where they keep a server's freshly installed data
# folder to copy ($VARIABLE, else $XDG_CACHE_HOME/zrn, else ~/.cache/zrn; HOME is read from the user
# database when unset). It is made, mode 700.
cache_folder() {
  local home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)} folder
  folder=${!1:-${XDG_CACHE_HOME:-$home/.cache}/zrn}
  mkdir -p "$folder"
  chmod 700 "$folder"
  echo "$folder"
}

# cache_key FILE... -- WORD... prints the key of a cached data folder: the server's binaries (their
# size and time) and the options it was made with, so that a folder made otherwise is not taken.
cache_key() {
  local files=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do files+=("$1"); shift; done
  shift
  { stat -Lc '%s-%Y' "${files[@]}"; echo "$*"; } | md5sum | cut -c1-16
}

# A TCP port on 127.0.0.1 free at the time of the call. Debian's Python (install-deps) first: a
# python3 earlier in PATH may be a version manager's shim that costs a second's processor time.
free_port() {
  local python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  "$python" -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'
}
