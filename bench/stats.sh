# Arguments and figures of repeated runs for the benchmark scripts (sourced). A list is the values of one measure,
# one a round, separated by blanks, in the order of the rounds.

# counts USAGE NAME=VALUE...: every value a whole number from 1 up, or the usage line and exit 2.
counts() {
  local usage=$1 pair
  shift
  for pair in "$@"; do
    if ! [[ ${pair#*=} =~ ^[1-9][0-9]*$ ]]; then
      echo "${pair%%=*} must be a whole number from 1 up, not '${pair#*=}'" >&2
      echo "usage: $usage" >&2
      exit 2
    fi
  done
}

# spread LIST [FORMAT]: "median [min-max]".
spread() {
  printf '%s\n' $1 | sort -g | awk -v f="${2:-%.2f}" '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf f " [" f "-" f "]", m, v[1], v[NR] }'
}
# median LIST
median() {
  printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { printf "%.6f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# largest LIST
largest() {
  printf '%s\n' $1 | sort -g | tail -1
}
# ratios LIST_A LIST_B: the list of A / B taken round by round.
ratios() {
  paste -d' ' <(printf '%s\n' $1) <(printf '%s\n' $2) | awk '{ printf "%.6f ", $1 / $2 }'
}
