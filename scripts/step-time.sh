# Sourced by the test scripts: step STAGE NAME COMMAND... runs the command and, when the test command
# collects them (ZRN_STEP_TIMES names its file), adds "STAGE NAME SECONDS" to that file.
step() {
    local from=$SECONDS
    "${@:3}"
    [ -z "${ZRN_STEP_TIMES:-}" ] || echo "$1 $2 $((SECONDS - from))" >>"$ZRN_STEP_TIMES"
}
