#!/usr/bin/env bash
# Checks that each Windows program needs only the system's own DLLs: the
# libraries are linked in, none comes as a DLL of its own.
# Usage: imports.sh OBJDUMP ALLOWED_DLLS PROGRAM...
# (ALLOWED_DLLS: names separated by spaces, matched without regard to case)
set -euo pipefail
objdump=$1
allowed=" $(tr '[:upper:]' '[:lower:]' <<<"$2") "
shift 2
status=0
for program in "$@"; do
  imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$imports" ] || { echo "$program: no imports read" >&2; status=1; }
  for dll in $imports; do
    if [[ $allowed != *" $(tr '[:upper:]' '[:lower:]' <<<"$dll") "* ]]; then
      echo "$(basename "$program") needs $dll" >&2
      status=1
    fi
  done
  echo "$(basename "$program"): $(echo $imports)"
done
exit $status
