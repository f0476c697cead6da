#!/usr/bin/env bash
# Writes the seed corpora of inputs_fuzz into DIR/<kind>/, one directory per
# input kind, from the sample system and the test fixtures. Files of one
# input are joined with the separator line inputs_fuzz.cpp reads. Given the
# built inputs_fuzz too, it has it make the seeds of kinds without fixtures
# (a JAM base).
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 DIR [INPUTS_FUZZ]" >&2; exit 10; }
src="$(cd "$(dirname "$0")/.." && pwd)"
out=$1
sample=$src/examples/sample-system
golden=$src/tests/e2e/golden
sep=$'\n--- next file ---\n'

# seed KIND NAME FILE... : the files joined into one seed.
seed() {
  local kind=$1 name=$2 first=1
  shift 2
  mkdir -p "$out/$kind"
  : >"$out/$kind/$name"
  for f in "$@"; do
    [ $first = 1 ] || printf '%s' "$sep" >>"$out/$kind/$name"
    first=0
    cat "$f" >>"$out/$kind/$name"
  done
}
# text KIND NAME TEXT : a seed given as text (printf escapes).
text() {
  mkdir -p "$out/$1"
  printf "$3" >"$out/$1/$2"
}

seed config sample "$sample/TALVERIN.CFG"
text config costshare 'NAME Joe\r\nNODEADDR 1:234/5\r\nMSGDIR S/tmp/x.sqd\r\nHUBLIST hubs.lst\r\nNODELIST nodes.lst\r\nADDCOST PERCENT 50\r\nLDLOG Yes\r\n;c\r\nDETAILED n\r\n'

seed costtable sample "$sample/cost.tbl"
text costtable small 'x\r\nDIAL 9 1-234\r\nCOST local 5\r\n1-800 0\r\n\r\n011 120\r\n1-234-555- 7\r\n'

for f in "$golden"/costshare/*.lr; do seed lastrun "$(basename "$f")" "$f"; done

seed costdata reset "$golden/costshare/reset_hubcost.dat" "$golden/costshare/reset_nodecost.dat"
seed costdata run2 "$golden/costshare/run2_hubcost.dat" "$golden/costshare/run2_nodecost.dat"
seed costdata add "$golden/costshare/add_hubcost.dat" "$golden/costshare/flat_nodecost.dat"

text lists sample '1:234/1 Hal Hubbard\r\n\r\n1:100/0 Ann Alpha extra words\r\n--- next file ---\n; nodes\r\nHUB 1:234/1\r\n1:234/10 Ann Smith\r\n1:234/11 Bob Jones\r\nHUB 1:100/0\r\n1:100/5.3 Pat Point\r\n'
seed lists golden "$golden/costshare/reset_hubs.lst"

text filesbbs sample 'files/nodelist/NODELIST.ZIP\r\nNEWS.ZIP\r\n--- next file ---\n'
cat "$sample/files/nodelist/files.bbs" >>"$out/filesbbs/sample"
text filesbbs utils 'PKZ204G.EXE\r\nPKZ204G.EXE\r\nARJ.EXE\r\n--- next file ---\n'
cat "$sample/files/utils/FILES.BBS" >>"$out/filesbbs/utils"
seed filesbbs counters "$src/tests/reports/golden/two_requests.frrlog" "$golden/reports/files_before.bbs"

text template plain 'Dear @NAME@,\r\n\r\nYour share of the calls of hub mail is @COST@\r\nfor @MSGS@ from @STARTDATE@ to @ENDDATE@.\r\n@NODE@ @NAME@ @COST@\r\n'

seed fido node "$golden/reports/node_summary.msg"
seed fido two "$golden/reports/node_summary.msg" "$golden/reports/point_summary.msg"

seed squish sample "$golden/squish/sample.sqd" "$golden/squish/sample.sqi"

seed hudson sample "$golden/hudson/msginfo.bbs" "$golden/hudson/msgidx.bbs" "$golden/hudson/msghdr.bbs" \
  "$golden/hudson/msgtxt.bbs" "$golden/hudson/msgtoidx.bbs"

seed ezycom sample "$golden/ezycom/sample_msgh012.bbs" "$golden/ezycom/sample_msgt012.bbs" \
  "$golden/ezycom/sample_msgfast.bbs"

if [ $# -eq 2 ]; then
  mkdir -p "$out/jam"
  TALVERIN_FUZZ_INPUT=jam TALVERIN_FUZZ_WRITE_SEED="$(cd "$out/jam" && pwd)/posted" "$2"
fi
