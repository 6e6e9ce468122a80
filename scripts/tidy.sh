#!/usr/bin/env bash
# Runs clang-tidy 14 with the repository's .clang-tidy over every .cpp of src/
# and tools/ (their headers through its HeaderFilterRegex); any finding fails.
# It reads the compile database of a native-preset build folder, by default
# build/native, and configures that folder first when the database is missing.
#
#   bash scripts/tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset native -B "$build" >/dev/null
fi
# The database holds g++'s flags, -Werror among them: clang would turn the
# options it does not know (-Wno-restrict) into errors of their own.
run-clang-tidy-14 -quiet -j "$(nproc)" -p "$build" -extra-arg=-Wno-unknown-warning-option \
  "^$(pwd -P)/(src|tools)/.*\.cpp$"
