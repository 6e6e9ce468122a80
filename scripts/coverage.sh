#!/usr/bin/env bash
# Line coverage of src/ reached by the fuzzer's corpus replay alone, with
# clang's source-based coverage, under the test builds' small constants and
# under the product's. For each, the summary table, then how often the side
# index's moves and its policy's branches ran: splits, borrows, merges, the
# builds (by size, or past the depth bound), the drop and the wait after
# running out of memory. Not part of the test command.
#   bash scripts/coverage.sh            # the summaries and the counts
#   bash scripts/coverage.sh --show     # also every line, annotated
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v llvm-profdata-14 >/dev/null || ! command -v llvm-cov-14 >/dev/null || ! command -v clang++ >/dev/null; then
  echo "coverage: installing clang and llvm-14"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang llvm-14 >/dev/null
fi
flags="-fprofile-instr-generate -fcoverage-mapping"
# The Windows file read is compiled out of this Linux build, so its lines
# count neither way.
sources=$(ls src/*/*.cpp src/*/*.hpp)
moves='^_ZN6sorvel9SideIndex.*(5split|16borrow_from_left|17borrow_from_right|5merge|5build|4drop|9rebalance)'
for constants in small product; do
  build=build/coverage-$constants
  small=$([ $constants = small ] && echo ON || echo OFF)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DSORVEL_SMALL_CONSTANTS=$small -DCMAKE_CXX_FLAGS="-O0 $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$build" --target fuzz_replay -j "$(nproc)" >/dev/null
  rm -f "$build"/replay-*.profraw
  LLVM_PROFILE_FILE="$build/replay-%p.profraw" "$build/fuzz_replay" fuzz/corpus
  llvm-profdata-14 merge -sparse "$build"/replay-*.profraw -o "$build/replay.profdata"
  cov=(-instr-profile="$build/replay.profdata" "$build/fuzz_replay")
  echo "=== $constants constants: lines of src/ the corpus replay reaches"
  llvm-cov-14 report "${cov[@]}" $sources
  echo "=== $constants constants: the side index's moves, by key type (a function never run shows 0 lines covered)"
  llvm-cov-14 show "${cov[@]}" -name-regex="$moves" src/collections/side_index.hpp | awk '
    /^_Z/ {
      type = $0 ~ /NodeFieldsIiLb/ ? "int" : $0 ~ /NodeFieldsIfLb/ ? "float" : "string"
      match($0, /E[0-9]+(split|borrow_from_left|borrow_from_right|merge|build|drop|rebalance)/)
      move = substr($0, RSTART, RLENGTH); sub(/^E[0-9]+/, "", move)
      kind = $0 ~ /4LeafE/ ? " leaf" : $0 ~ /5InnerE/ ? " inner" : ""
      getline; split($0, f, "|"); gsub(/ /, "", f[2])
      print move kind ", " type ": " f[2]
    }' | sort | paste -sd ';' | sed 's/;/;  /g' | fold -s -w 110
  echo "=== $constants constants: when a collection builds, drops and waits (branch counts)"
  llvm-cov-14 show "${cov[@]}" -show-branches=count -name-regex='IndexPolicy|give_up|consider_index' \
    src/collections/index_policy.hpp src/collections/collections.cpp | grep -E 'Branch|build_after|drop_at|failed' || true
  if [ "${1:-}" = "--show" ]; then
    llvm-cov-14 show "${cov[@]}" $sources
  fi
done
