# Shared by the test scripts: `check NAME COMMAND...` runs COMMAND and reports it as ok or FAIL
# under NAME; `checks_done` says how many failed and fails itself when any did.
# Sourced after setting `check_prefix` to the script's name.
failures=0
check() {
  local name=$1
  shift
  if "$@"; then
    echo "$check_prefix: ok   $name"
  else
    echo "$check_prefix: FAIL $name" >&2
    failures=$((failures + 1))
  fi
}
checks_done() {
  if ((failures)); then
    echo "$check_prefix: $failures check(s) failed" >&2
    return 1
  fi
}
