#!/bin/sh
# Runs a Windows program under wine, quietly, in the prefix the caller chose
# (TOVARIX_WINEPREFIX, else WINEPREFIX, else one per user under /tmp).
WINEPREFIX=${TOVARIX_WINEPREFIX:-${WINEPREFIX:-/tmp/tovarix-wine-$(id -u)}}
WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX WINEDEBUG
exec /usr/lib/wine/wine64 "$@"
