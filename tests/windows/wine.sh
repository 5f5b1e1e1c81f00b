#!/bin/sh
# Runs a Windows program under Wine in the test build's own prefix.
#   wine.sh PREFIX --init          creates the prefix (the slow first start)
#   wine.sh PREFIX PROGRAM ARGS... runs PROGRAM, exit status passed through
#   wine.sh --display PREFIX ...   the same on the X display of the caller
set -e
KEEP_DISPLAY=
if [ "$1" = "--display" ]; then
    KEEP_DISPLAY=1
    shift
fi
WINEPREFIX=$1
shift
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installer prompts; no window on any display unless asked.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
unset WAYLAND_DISPLAY
if [ -z "$KEEP_DISPLAY" ]; then
    unset DISPLAY
fi
if [ "$1" = "--init" ]; then
    mkdir -p "$WINEPREFIX"
    "$WINE" wineboot -i >/dev/null 2>&1
    WINEPREFIX="$WINEPREFIX" "$WINESERVER" -w
    test -f "$WINEPREFIX/system.reg"
    exit 0
fi
exec "$WINE" "$@"
