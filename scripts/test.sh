#!/usr/bin/env bash
# Builds talverin with warnings as errors, runs every test, runs every fuzz
# target for a short while when clang is there, then builds and runs the
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Run as root on a fresh Debian machine, it first installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libgtest-dev faketime crashmail tmux man-db groff-base binkd strace)
# Node and npm run the JAM peer tests; a machine may have them from outside
# Debian (a nodejs build that brings its own npm), which Debian's npm
# package would conflict with.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  missing=()
  for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
      { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
  fi
fi

# The independent JAM reader that the JAM peer tests drive; it lives under
# build/, never in the source tree.
jam_peer=build/npm/node_modules/fidonet-jam
if [ ! -d "$jam_peer" ] && command -v npm >/dev/null; then
  echo "== installing fidonet-jam into build/npm"
  mkdir -p build/npm
  npm install --prefix build/npm --no-audit --no-fund --no-save fidonet-jam@4.0.6 >/dev/null ||
    echo "== fidonet-jam could not be installed: the JAM peer tests skip (and fail under CI)"
fi

jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  echo "== configure $dir $*"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVERIN_WERROR=ON "$@" >/dev/null
  echo "== build $dir"
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

# The installed tree: the binary and a man page that renders without warnings.
check_install() {
  local prefix warnings
  prefix=$(mktemp -d)
  echo "== install build/release into $prefix"
  cmake --install build/release --prefix "$prefix" >/dev/null
  test -x "$prefix/bin/talverin" || { echo "no bin/talverin in the installed tree"; exit 1; }
  test -f "$prefix/share/man/man1/talverin.1" || { echo "no talverin(1) in the installed tree"; exit 1; }
  warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/talverin.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "man talverin: $warnings"; exit 1; }
  rm -rf "$prefix"
}

# Every fuzz target for 20 seconds, all at once, over the seed corpora (kept
# in build/fuzz/corpus, so what a run finds seeds the next). Needs clang;
# without it the step is left out.
fuzz_inputs() {
  command -v clang++ >/dev/null || { echo "== no clang: fuzz targets left out"; return 0; }
  local dir=build/fuzz abs corpus failed=0 pids=() kinds=() kind
  abs=$(pwd)/$dir
  corpus=$abs/corpus
  echo "== configure $dir (clang, fuzz targets)"
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVERIN_FUZZ=ON \
    -DTALVERIN_TESTS=OFF >/dev/null
  echo "== build $dir"
  cmake --build "$dir" -j "$jobs" --target digest_fuzz inputs_fuzz fuzz_seeds
  fuzz/make_seeds.sh "$corpus" "$dir/fuzz/inputs_fuzz"
  "$dir/fuzz/fuzz_seeds" "$corpus/digest"
  echo "== fuzz every input for 20 s"
  for kind in digest config costtable lastrun costdata lists filesbbs template fido squish hudson ezycom jam; do
    if [ "$kind" = digest ]; then
      "$dir/fuzz/digest_fuzz" -max_total_time=20 -max_len=131072 -timeout=25 \
        -artifact_prefix="$abs/crash-$kind-" "$corpus/$kind" >"$dir/fuzz-$kind.log" 2>&1 &
    else
      TALVERIN_FUZZ_INPUT=$kind "$dir/fuzz/inputs_fuzz" -max_total_time=20 -max_len=16384 -timeout=25 \
        -artifact_prefix="$abs/crash-$kind-" "$corpus/$kind" >"$dir/fuzz-$kind.log" 2>&1 &
    fi
    pids+=($!)
    kinds+=("$kind")
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "   ${kinds[$i]}: $(grep -o 'Done [0-9]* runs' "$dir/fuzz-${kinds[$i]}.log")"
    else
      echo "   ${kinds[$i]}: FAILED, see $dir/fuzz-${kinds[$i]}.log"
      tail -30 "$dir/fuzz-${kinds[$i]}.log"
      failed=1
    fi
  done
  return $failed
}

run_suite build/release
check_install
fuzz_inputs
# LeakSanitizer is on: a leak fails the run like any other finding. It
# cannot work under a tracer (strace, gdb); run with detect_leaks=0 there.
ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DTALVERIN_SANITIZE=ON
echo "== all tests passed (plain build and address,undefined sanitizers)"
