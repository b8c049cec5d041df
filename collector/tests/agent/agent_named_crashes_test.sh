#!/usr/bin/env bash
# Real programs, built by two toolchains in two releases, crash for real under Wine under the real agent
# built with crash dumps, which dumps them and uploads the dumps to the real collector with the real
# llvm-symbolizer. Each program (tests/fixtures/three_deep) crashes three calls deep,
# main -> Outer -> Middle -> Inner, and writes down its own addresses before it does.
#   - The clang program's image and PDB are uploaded with qora-symbols before it crashes: its dumps are
#     named as they arrive.
#   - The gcc program's image and separate DWARF file are uploaded after it crashed: its dumps first
#     form one group by offset per release, then, once the symbols arrive, one group by function, and
#     the old groups' ids lead to it.
# Each dump must then unwind to Inner, Middle, Outer and main in that order (found by context, then by
# the unwind tables or the frame-pointer chain: no frame from the scan among them) at the very offsets
# the program recorded, name the null write's file and line and each call's line, and both releases of
# a program must form one group named by Inner, with one dump of each release.
# Then the same dumps go to collectors whose symbolizer dies at once or hangs, beside a stream of monitor
# events: every event is stored and every dump is unwound, its frames kept as module and offset.
#   agent_named_crashes_test.sh COLLECTOR QORA_SYMBOLS WINDOWS_BIN_DIR PROGRAMS_DIR TRUST [PROGRAM...]
# PROGRAMS_DIR holds release-1/ and release-2/ as tests/fixtures/three_deep/build-three-deep makes them;
# TRUST is how the callers' frames must be found (cfi: by the unwind tables on x64, by DWARF call frame
# information on x86; frame_pointer for a build found by its frame-pointer chain); PROGRAM is each
# program to crash (three_deep_clang and three_deep_gcc by default): the first gets its symbols before
# its crashes, every other one after.
# Binds port 80: run it under the port 80 lock. Exits 77 (skipped) without the collector, qora-symbols
# or llvm-symbolizer-16. With QORA_WINE_PREFIX_HELD set, the caller runs the Wine prefix.
set -euo pipefail
for program in "$1" "$2" /usr/bin/llvm-symbolizer-16; do
  [ -x "$program" ] || { echo "SKIPPED: no $program (build the native tree first, install llvm-16)"; exit 77; }
done
collector=$(realpath "$1")
qora_symbols=$(realpath "$2")
bin=$(realpath "$3")
programs=$(realpath "$4")
trust=$5
shift 5
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(three_deep_clang three_deep_gcc)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
source_file=$root/tests/fixtures/three_deep/three_deep.c
check() { python3 "$here/named_crashes.py" "$@"; }

work=$(mktemp -d /tmp/qora-named-crashes-XXXXXX)
export WINEPREFIX="$(dirname "$bin")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
qora="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/QORA"
scene="$WINEPREFIX/drive_c/qora-named-crashes"
collector_pid=
agent=
stop_collector() {
  if [ -n "$collector_pid" ]; then kill "$collector_pid" 2>/dev/null || true; wait "$collector_pid" 2>/dev/null || true; fi
  collector_pid=
}
cleanup() {
  [ -z "$agent" ] || kill "$agent" 2>/dev/null || true
  stop_collector
  [ -n "${QORA_WINE_PREFIX_HELD:-}" ] || "$root/scripts/wine-prefix" stop "$WINEPREFIX" >/dev/null
  rm -rf "$work" "$scene" "$qora/dumps"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "-- collector:" >&2; cat "$work/collector.log" >&2 || true
  echo "-- agent log:" >&2; cat "$qora/QORAQualityAgent.log" >&2 || true
  exit 1
}

source "$here/agent_scene.sh"

api=http://127.0.0.1:8081
# A collector on port 80, where the agent sends, with its own database and dump folder and the one
# symbol folder of the test; the remaining arguments are passed on.
start_collector() {
  local name=$1
  shift
  "$collector" --listen 127.0.0.1:80 --admin-listen 127.0.0.1:8081 --database "sqlite:$work/$name.db" \
    --dump-dir "$work/$name-dumps" --symbol-dir "$work/symbols" --uploads-per-minute 1000 "$@" \
    >"$work/collector.log" 2>&1 &
  collector_pid=$!
  wait_for grep -q "listening on" "$work/collector.log" || fail "the collector did not start"
}

upload_symbols() {  # program: both releases' image, and the debug files beside each
  "$qora_symbols" upload --collector "$api" "$programs/release-1/$1.exe" "$programs/release-2/$1.exe" \
    >"$work/upload.log" 2>&1 || { cat "$work/upload.log" >&2; fail "qora-symbols could not store $1's symbols"; }
  tail -n 1 "$work/upload.log"
}

# Runs one release of a program under the agent until it crashes and the user answers No; the agent
# uploads its dump as it exits. The program writes its truth file into the test's folder. Each run has
# a session id of its own.
session=9000
crash_once() {
  local name=$1 release=$2 install="$scene/$1-$2"
  mkdir -p "$install"
  rm -f "$qora/QORAQualityAgent.log"
  cp "$programs/release-$release/$name.exe" "$install/"
  printf '%s %s.exe\n' "$(gzip -c "$install/$name.exe" | tail -c8 | head -c4 | od -An -tu4 | tr -d ' ')" "$name" \
    >"$install/checksum.txt"
  local windows_install="C:\\qora-named-crashes\\$name-$release"
  session=$((session + 1))
  export QORA_QA_PROGRAM="$windows_install\\$name.exe $windows_install\\truth.txt $session"
  wine "$bin/QORAQualityAgent-crash-dumps.exe" -overrideModulePath "$windows_install" </dev/null >/dev/null 2>&1 &
  agent=$!
  wine "$bin/box_answerer.exe" "Restart QORA?" no "C:\\qora-named-crashes\\box-$name-$release.txt" 60000 \
    </dev/null >/dev/null 2>&1 || fail "$name release $release: no restart question came"
  for _ in $(seq 600); do kill -0 "$agent" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$agent" 2>/dev/null && fail "the agent did not end within 60 s"
  wait "$agent" || fail "the agent exited with $?"
  agent=
  grep -q "crash dump upload answered 200, removed" "$qora/QORAQualityAgent.log" ||
    fail "$name release $release: the agent did not upload a dump"
  cp "$install/truth.txt" "$work/truth-$name-$release.txt"
}

truths() { echo "3.1.0.1=$work/truth-$1-1.txt" "3.1.0.2=$work/truth-$1-2.txt"; }

[ -n "${QORA_WINE_PREFIX_HELD:-}" ] || "$root/scripts/wine-prefix" start "$WINEPREFIX" "$bin" >/dev/null
mkdir -p "$qora" "$work/symbols"
rm -rf "$qora/dumps" "$scene"
export QORA_QA_ONE_SECOND_MILLIS=50

start_collector named
echo "== symbols of ${names[0]} before its crashes"
upload_symbols "${names[0]}"

for name in "${names[@]}"; do
  for release in 1 2; do
    echo "== $name release $release crashes under the agent"
    crash_once "$name" "$release"
  done
done

echo "== ${names[0]}: named as its dumps arrived"
# shellcheck disable=SC2046
check named "$api" "${names[0]}.exe" "$trust" "$source_file" $(truths "${names[0]}") || fail "${names[0]} is not named"

for name in "${names[@]:1}"; do
  echo "== $name: one group by offset per release until its symbols arrive"
  # shellcheck disable=SC2046
  old_ids=$(check by-offset "$api" "$name.exe" $(truths "$name")) || fail "$name's dumps are not grouped by offset"
  echo "$name's groups by offset: $old_ids"
  upload_symbols "$name"
  started=$(date +%s%N)
  # shellcheck disable=SC2046
  check named "$api" "$name.exe" "$trust" "$source_file" $(truths "$name") || fail "$name's dumps were not named"
  echo "named $(( ($(date +%s%N) - started) / 1000000 )) ms after its symbols were stored"
  new_id=$(curl -s "$api/api/crashes" | python3 -c 'import json,sys; print([g["signature_id"] for g in json.load(sys.stdin)["groups"] if g["module"] == sys.argv[1]][0])' "$name.exe")
  for old_id in $old_ids; do check moved "$api" "$old_id" "$new_id" || fail "the old group $old_id does not lead on"; done
done

echo "== the agent's runs, by release"
summary=$(curl -s "$api/api/summary")
runs=$(( ${#names[@]} * 2 ))
grep -qF "\"runs\":$runs" <<<"$summary" || fail "expected $runs runs: $summary"

# The dumps as they were uploaded, to send again below.
ids=$(curl -s "$api/api/crashes" | python3 -c '
import json, sys, urllib.request
for group in json.load(sys.stdin)["groups"]:
    detail = json.load(urllib.request.urlopen(sys.argv[1] + "/api/crashes/" + group["signature_id"]))
    for crash in detail["crashes"]:
        print(crash["id"], crash["version"])' "$api")
mkdir -p "$work/sent"
while read -r id version; do
  curl -sf -o "$work/sent/$id-$version.dmp" "$api/dumps/$id" || fail "could not read dump $id back"
done <<<"$ids"
stop_collector

# A symbolizer that fails: every dump must still be unwound, its frames kept as module and offset, and
# every monitor event sent meanwhile stored.
# Each notes that it was started (with a shell builtin: the symbolizer runs with an empty environment).
printf '#!/bin/sh\necho started >>%s\nexit 3\n' "$work/dies.started" >"$work/dies"
printf '#!/bin/sh\necho started >>%s\nexec /bin/sleep 600\n' "$work/hangs.started" >"$work/hangs"
chmod +x "$work/dies" "$work/hangs"
events=200
for symbolizer in dies hangs; do
  echo "== a symbolizer that $symbolizer"
  start_collector "$symbolizer" --symbolizer "$work/$symbolizer"
  started=$(date +%s%N)
  (
    for n in $(seq "$events"); do
      curl -s -o /dev/null "http://127.0.0.1/catalog/qora_monitor_submit.php?cid=7$n&csid=9$n&event=monitor_start&extra=3.1.0.1"
    done
  ) &
  sender=$!
  for dump in "$work/sent"/*.dmp; do
    version=${dump%.dmp}
    version=${version##*-}
    answer=$(curl -s -F cid=61 -F csid=901 -F product=QORAClient -F "version=$version" \
      -F "upload_file_minidump=@$dump;type=application/octet-stream" http://127.0.0.1/crash_upload)
    grep -q "^stored crash" <<<"$answer" || fail "the upload of $dump was answered: $answer"
  done
  wait "$sender"
  for name in "${names[@]}"; do
    # shellcheck disable=SC2046
    check unnamed "$api" "$name.exe" "$trust" $(truths "$name") --wait 60 || fail "$name's dumps were not unwound"
  done
  all_stored() { [ "$(curl -s "$api/api/events?limit=10000" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" = "$events" ]; }
  wait_for all_stored ||
    fail "$(curl -s "$api/api/events?limit=10000" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))') of $events monitor events stored beside a symbolizer that $symbolizer"
  [ -s "$work/$symbolizer.started" ] || fail "the symbolizer that $symbolizer was never started"
  echo "every dump unwound and every event stored $(( ($(date +%s%N) - started) / 1000000 )) ms after the collector started"
  curl -sf -o /dev/null "$api/healthz" || fail "the collector is not healthy"
  stop_collector
done
echo "agent named crashes test passed"
