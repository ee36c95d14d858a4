#!/usr/bin/env bash
# Installs what is missing, builds the program with its release settings and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Set-up and build messages go to standard error: standard output carries the
# program's own output only (`./scripts/run.sh --json | jq .`).
bash scripts/setup.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVARIX_TESTS=OFF >/dev/null
cmake --build build --target tovarix >&2
exec build/tovarix "$@"
