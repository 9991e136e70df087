#!/usr/bin/env bash
# Runs a Windows program under wine in the build's own prefix: the
# emulator of the cross-built tests. The first caller makes the prefix
# (once, under a lock); one persistent server then serves every run, or
# each would wait for the one its first caller started to go.
set -euo pipefail
prefix=$1
shift
# Wine makes Windows names of the host's from its locale's character set:
# in the C locale every name beyond ASCII would be lost.
export LC_ALL=C.UTF-8
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No .NET or Gecko installers, and no debugger: a crash must end the run
# with a failure status, never wait in winedbg or exit 0.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wine wineboot -i >/dev/null 2>&1 </dev/null 9>&-
      wineserver -w 9>&-
    fi
  ) 9>"$prefix.lock"
fi
# Starts the server unless one serves the prefix already (it then exits
# with status 2). The first program a new server runs starts the prefix's
# services, which live as long as the server and keep the streams they
# were given: they get none of a caller's, or a caller that waits for the
# end of its output (ctest, a test's discovery) would wait for them.
(
  flock 9
  # (Neither keeps the lock: a server lives on.)
  if wineserver -p >/dev/null 2>&1 </dev/null 9>&-; then
    wine wineboot >/dev/null 2>&1 </dev/null 9>&- || true
  fi
) 9>"$prefix.lock"
exec wine "$@"
