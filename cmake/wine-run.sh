#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGUMENT...]: runs a Windows program of the
# cross build under Wine, in the Wine prefix PREFIX (created on first use,
# which takes about 10 s), never the user's ~/.wine. No display is needed and
# Wine's own messages stay off. The first run starts a wineserver that stays
# (-p) so that the many short test runs do not each start one;
# `wine-run.sh PREFIX --stop` ends it. The server and the services Wine starts
# with it live on after the program, so they get no output of the caller's
# (ctest would wait for them to close it).
set -eu
prefix=$1
shift
WINEPREFIX=$prefix
WINEDEBUG=-all
# Without these Wine offers to install its .NET and HTML engines.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
if [ "${1:-}" = --stop ]; then
  "$wineserver" -k 2>/dev/null || true
  exit 0
fi
mkdir -p "$prefix"
# 0: a new server started; 2: one runs already.
if "$wineserver" -p </dev/null >/dev/null 2>&1; then
  "$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
fi
exec "$wine" "$@"
