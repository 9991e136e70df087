#!/usr/bin/env bash
# Runs a Windows program under wine in the build's own prefix: the
# emulator of the cross-built tests. The first caller makes the prefix
# (once, under a lock); one persistent server then serves every run, or
# each would wait for the one its first caller started to go.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No .NET or Gecko installers, and no debugger: a crash must end the run
# with a failure status, never wait in winedbg or exit 0.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wine wineboot -i >/dev/null 2>&1 </dev/null
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
# Starts the server unless one serves the prefix already (it then exits).
wineserver -p >/dev/null 2>&1 </dev/null || true
exec wine "$@"
