#!/usr/bin/env bash
# Runs talverin on the bundled sample system and shows what it did.
#
# Builds talverin into build/demo when needed, copies examples/sample-system/
# into a fresh scratch directory under /tmp, runs talverin there with the
# sample's TALVERIN.CFG (under faketime, at a fixed moment a quarter of an
# hour after the sample log's last entry, when faketime is installed), then
# shows the run log and the files the run produced. The scratch directory is
# kept for a closer look.
#
#   scripts/demo.sh                      plain progress lines
#   DEMO_SCREEN=1 scripts/demo.sh        the full-screen display on a terminal
#   DEMO_TIME="1996-01-17 08:00:00" scripts/demo.sh   run at that moment
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sample="$root/examples/sample-system"
build="$root/build/demo"
binary="$build/src/talverin"
fallback_time="2024-03-14 06:00:00"

die() { echo "demo: $*" >&2; exit 1; }

[ -d "$sample" ] || die "no sample system at $sample"
command -v cmake >/dev/null || die "cmake is not installed"

# ---- build ------------------------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "== configuring $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVERIN_TESTS=OFF >/dev/null
fi
echo "== building talverin"
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build "$build" -j "$jobs" --target talverin >/dev/null ||
  { cmake --build "$build" --target talverin; die "the build failed"; }
[ -x "$binary" ] || die "no talverin binary at $binary"

# ---- a scratch copy of the sample system --------------------------------------
scratch="$(mktemp -d /tmp/talverin-demo.XXXXXX)"
cp -R "$sample/." "$scratch/"
rm -f "$scratch/.gitattributes" "$scratch/netmail/.gitkeep"
mkdir -p "$scratch/netmail"
cd "$scratch"
echo "== sample system copied to $scratch"

# ---- the run ------------------------------------------------------------------
# The moment of the run: shortly after the last entry of the sample log, from
# its last date header ("----------  Wed 17 Jan 96") and last time stamp.
log_end_time() {
  local log=$1 header stamp
  header=$(tr -d '\r' <"$log" | grep -- '---' | tail -n 1 | awk '{print $(NF-2), $(NF-1), $NF}')
  stamp=$(tr -d '\r' <"$log" | grep -E '^. [0-9]{2}:[0-9]{2}:[0-9]{2}' | tail -n 1 | cut -c3-10)
  [ -n "$header" ] && [ -n "$stamp" ] || return 1
  local day mon yy year
  read -r day mon yy <<<"$header"
  [[ $yy =~ ^[0-9]{2}$ ]] || return 1
  if [ "$yy" -ge 80 ]; then year=19$yy; else year=20$yy; fi
  date -d "$day $mon $year $stamp 15 minutes" '+%Y-%m-%d %H:%M:%S' 2>/dev/null
}
log_name=$(tr -d '\r' <TALVERIN.CFG | awk 'toupper(substr($0,1,3))=="LOG" {print substr($0,5)}' |
  tail -n 1 | sed 's/^ *//; s/ *$//')
when=${DEMO_TIME:-}
if [ -z "$when" ] && [ -n "$log_name" ] && [ -f "$log_name" ]; then
  when=$(log_end_time "$log_name" || true)
fi
when=${when:-$fallback_time}

runner=()
if command -v faketime >/dev/null; then
  runner=(faketime "$when")
  echo "== running talverin TALVERIN.CFG (clock fixed at $when)"
else
  echo "== running talverin TALVERIN.CFG (faketime not installed: the real clock)"
fi
status=0
if [ "${DEMO_SCREEN:-0}" = 1 ] && [ -t 1 ]; then
  ${runner[@]+"${runner[@]}"} "$binary" TALVERIN.CFG || status=$?
  echo
else
  # Through a pipe talverin writes its screen texts as plain lines.
  ${runner[@]+"${runner[@]}"} "$binary" TALVERIN.CFG 2>&1 | sed 's/^/   | /' || true
  status=${PIPESTATUS[0]}
fi
echo "== talverin ended with exit code $status"

# ---- what it produced ----------------------------------------------------------
# Reports are code page 437 text with CR LF line ends; show them as UTF-8.
show_text() {
  local file=$1
  echo
  echo "---- $file"
  if command -v iconv >/dev/null; then
    tr -d '\r' <"$file" | iconv -f CP437 -t UTF-8 2>/dev/null || tr -d '\r' <"$file"
  else
    tr -d '\r' <"$file"
  fi
}

echo
echo "== files in $scratch after the run"
ls -la "$scratch" "$scratch/netmail"

for f in TALVERIN.LOG daily.rpt daily.dtl Cost.RPT LDCalls.LOG; do
  found=$(find . -maxdepth 1 -iname "$f" -print -quit)
  if [ -n "$found" ]; then show_text "${found#./}"; fi
done

shopt -s nullglob nocaseglob
messages=(netmail/*.msg)
shopt -u nocaseglob
echo
if [ ${#messages[@]} -eq 0 ]; then
  echo "== no netmail messages were written"
else
  echo "== netmail messages: ${messages[*]}"
  for m in "${messages[@]}"; do
    echo
    echo "---- $m (190-byte header, then the text)"
    # The text after the fixed header; kludge lines start with ^A.
    tail -c +191 "$m" | tr '\r\001\000' '\n@\n' | { iconv -f CP437 -t UTF-8 2>/dev/null || cat; } |
      sed -n '1,40p'
  done
fi

echo
echo "== the scratch directory is kept: $scratch"
exit "$status"
