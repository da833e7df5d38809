# Sourced by the test-server scripts: cache_folder VARIABLE prints the private folder where they keep
# a server's freshly installed data folder to copy ($VARIABLE, else $XDG_CACHE_HOME/zrn, else
# ~/.cache/zrn; HOME is read from the user database when unset). It is made, mode 700.
cache_folder() {
  local home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)} folder
  folder=${!1:-${XDG_CACHE_HOME:-$home/.cache}/zrn}
  mkdir -p "$folder"
  chmod 700 "$folder"
  echo "$folder"
}
