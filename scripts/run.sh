#!/usr/bin/env bash
# Installs what is missing, builds the program with its release settings and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVARIX_TESTS=OFF >/dev/null
cmake --build build --target tovarix
exec build/tovarix "$@"
