#!/usr/bin/env bash
# The Windows executable is one static PE32+ console program: it imports
# Windows system DLLs only, never a library that would have to ship beside it.
set -euo pipefail
exe=$1
dump=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'Magic.*(PE32+)' <<<"$dump" || { echo "not PE32+"; exit 1; }
grep -q 'Subsystem.*(Windows CUI)' <<<"$dump" || { echo "not a console program"; exit 1; }
allowed='^(KERNEL32|msvcrt|WS2_32|IPHLPAPI|CRYPT32|ncrypt|bcrypt|ADVAPI32|USER32|GDI32|SHELL32|ole32|WINMM)\.dll$'
bad=0
while read -r dll; do
  echo "imports $dll"
  grep -Eiq "$allowed" <<<"$dll" || { echo "not a system DLL: $dll"; bad=1; }
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
exit $bad
