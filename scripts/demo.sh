#!/usr/bin/env bash
# Shows what talverin does, on the bundled sample system.
#
# examples/sample-system/ is a small FidoNet system as a sysop would have it:
# three days of a mailer's log (outgoing calls to a hub and a local node,
# callers that pick up mail, two file requests, failed calls both ways, two
# BBS callers), a call cost table, file areas with their files.bbs lists and
# an empty Fido *.MSG netmail directory. The demo copies it into a scratch
# directory, runs talverin there the way a nightly batch file would, and
# shows the summary report, the messages posted into the netmail directory,
# the file-request report and the download counters it raised. Then the
# mailer logs one more day and talverin runs again: only the new day is
# reported, and the call costs accumulate.
#
# Builds talverin into build/demo when needed. The clock is fixed with
# faketime when it is installed (Debian package faketime), so every run of
# the demo prints the same. The scratch directory is kept for a closer look.
#
#   scripts/demo.sh                   plain progress lines
#   DEMO_SCREEN=1 scripts/demo.sh     the full-screen display on a terminal
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sample="$root/examples/sample-system"
build="$root/build/demo"
binary="$build/src/talverin"
first_run="1996-01-17 08:00:00"
second_run="1996-01-18 08:00:00"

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

# ---- helpers ------------------------------------------------------------------
# Reports are code page 437 text with CR LF line ends; the terminal wants
# UTF-8.
to_utf8() {
  if command -v iconv >/dev/null; then
    iconv -f CP437 -t UTF-8 2>/dev/null || cat
  else
    cat
  fi
}
# Trailing blanks are left out, so the 80-column title lines do not wrap.
show_file() { tr -d '\r' <"$1" | to_utf8 | sed 's/ *$//; s/^/    /'; }

# A *.MSG file: a 190-byte header (sender at 0, receiver at 36, subject at
# 72, each NUL-terminated), then the text, lines ended by CR; control lines
# start with ^A.
msg_field() { dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null | tr -d '\000'; }
msg_text() { tail -c +191 "$1" | tr -d '\000' | tr '\r' '\n' | grep -av $'^\001' | to_utf8 | sed 's/^/    /'; }

run_talverin() {
  local when=$1
  local runner=()
  if command -v faketime >/dev/null; then
    runner=(faketime -f "$when")
    echo "== running: talverin TALVERIN.CFG   (clock fixed at $when)"
  else
    echo "== running: talverin TALVERIN.CFG   (faketime not installed: the real clock)"
  fi
  local status=0
  if [ "${DEMO_SCREEN:-0}" = 1 ] && [ -t 1 ]; then
    ${runner[@]+"${runner[@]}"} "$binary" TALVERIN.CFG || status=$?
    echo
  else
    # Through a pipe talverin writes its screen texts as plain lines.
    set +e
    ${runner[@]+"${runner[@]}"} "$binary" TALVERIN.CFG 2>&1 | sed 's/^/   | /'
    status=${PIPESTATUS[0]}
    set -e
  fi
  [ "$status" = 0 ] || die "talverin ended with exit code $status"
  echo "== talverin ended with exit code 0"
}

# ---- a scratch copy of the sample system --------------------------------------
scratch="$(mktemp -d /tmp/talverin-demo.XXXXXX)"
cp -R "$sample/." "$scratch/"
rm -f "$scratch/.gitattributes" "$scratch/netmail/.gitkeep" "$scratch/next-day.log"
mkdir -p "$scratch/netmail"
cd "$scratch"
cp files/nodelist/files.bbs "$scratch/.nodelist-files.bbs.before"
cp files/utils/FILES.BBS "$scratch/.utils-files.bbs.before"

echo "== the sample system, copied to $scratch:"
echo "     TALVERIN.CFG  the configuration      mailer.log  three days of the mailer's log"
echo "     cost.tbl      cents per minute        files/      file areas with files.bbs lists"
echo "     netmail/      an empty Fido *.MSG netmail directory"
echo
echo "== TALVERIN.CFG"
grep -v '^;' TALVERIN.CFG | tr -d '\r' | sed 's/^/    /'
echo

# ---- the first run --------------------------------------------------------------
run_talverin "$first_run"

echo
echo "== the summary report, daily.rpt (also posted as netmail)"
show_file daily.rpt

echo
echo "== messages posted into netmail/ (from the run log TALVERIN.LOG)"
grep -a "posted to Area" TALVERIN.LOG | tr -d '\r' | sed 's/^/    /'
echo
shopt -s nullglob nocaseglob
for m in netmail/*.msg; do
  printf '    %-14s to %-10s from %-10s subject "%s", %s bytes\n' "$m" \
    "$(msg_field "$m" 36 36)" "$(msg_field "$m" 0 36)" "$(msg_field "$m" 72 72)" "$(wc -c <"$m")"
done
shopt -u nocaseglob

request=""
for m in netmail/*.msg; do
  [ "$(msg_field "$m" 72 72)" = "Files Request Report" ] && request=$m
done
if [ -n "$request" ]; then
  echo
  echo "== the file-request report, as posted in $request"
  msg_text "$request"
fi

echo "== download counters raised in files/nodelist/files.bbs and files/utils/FILES.BBS"
echo "   (each line before, then after; a counter of 99 goes on to 100)"
# The lists keep their lines in place: compare them line by line.
diff_counters() {
  local before=$1 after=$2 old new
  while IFS= read -r old <&3 && IFS= read -r new <&4; do
    [ "$old" = "$new" ] && continue
    printf '    %s\n    %s\n' "$(printf '%s' "$old" | tr -d '\r' | to_utf8)" \
      "$(printf '%s' "$new" | tr -d '\r' | to_utf8)"
  done 3<"$before" 4<"$after"
}
diff_counters .nodelist-files.bbs.before files/nodelist/files.bbs
diff_counters .utils-files.bbs.before files/utils/FILES.BBS

echo
echo "== the detailed report, daily.dtl (first lines)"
show_file daily.dtl | sed -n '1,12p'
echo "    ..."

# ---- the next day -----------------------------------------------------------------
echo
echo "== the next day: the mailer logs one more call to the hub"
cat "$sample/next-day.log" >>mailer.log
run_talverin "$second_run"
echo
echo "== the new summary report covers only the new entries; the cost accumulates"
show_file daily.rpt | sed -n '6p'
echo "    ..."
show_file daily.rpt | sed -n '/Calling Costs/,/from /p'
echo "    ..." 

echo
echo "== the scratch directory is kept: $scratch"
