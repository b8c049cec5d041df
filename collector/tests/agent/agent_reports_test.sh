#!/usr/bin/env bash
# The real agent under Wine reports to the real collector on 127.0.0.1 port 80 (where the windows-x64
# build sends): a client that crashes, a user who answers Yes, a clean second run, and then a corrupt
# install whose repair page headless Chromium opens. The summary must show exactly those runs.
#   agent_reports_test.sh COLLECTOR WINDOWS_BIN_DIR
# Binds port 80: run it under the port 80 lock. Exits 77 (skipped) when there is no collector program.
# With QORA_WINE_PREFIX_HELD set, the caller runs the Wine prefix (CTest's fixture does) and it is left
# running.
set -euo pipefail
[ -x "$1" ] || { echo "SKIPPED: no collector program at $1 (build the native tree first)"; exit 77; }
collector=$(realpath "$1")
bin=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)

work=$(mktemp -d /tmp/qora-agent-reports-XXXXXX)
export WINEPREFIX="$(dirname "$bin")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
collector_pid=
cleanup() {
  if [ -n "$collector_pid" ]; then kill "$collector_pid" 2>/dev/null || true; wait "$collector_pid" 2>/dev/null || true; fi
  [ -n "${QORA_WINE_PREFIX_HELD:-}" ] || "$root/scripts/wine-prefix" stop "$WINEPREFIX" >/dev/null
  rm -rf "$work" "$WINEPREFIX/drive_c/qora-agent-reports"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

source "$here/agent_scene.sh"

"$collector" --listen 127.0.0.1:80 --admin-listen 127.0.0.1:8081 --database "sqlite:$work/events.db" --repair-link https://example.invalid/qora \
  >"$work/collector.log" 2>&1 &
collector_pid=$!
wait_for grep -q "listening on" "$work/collector.log" || fail "the collector did not start: $(cat "$work/collector.log")"

[ -n "${QORA_WINE_PREFIX_HELD:-}" ] || "$root/scripts/wine-prefix" start "$WINEPREFIX" "$bin" >/dev/null
mkdir -p "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/QORA"
scene="$WINEPREFIX/drive_c/qora-agent-reports"
rm -rf "$scene" && mkdir -p "$scene/broken/data files"
make_install "$scene/install" "$bin/sample_client.exe"
printf '731\n52\n' >"$scene/session-1.txt"
printf '732\n52\n' >"$scene/session-2.txt"
export QORA_QA_ONE_SECOND_MILLIS=50

echo "== a crash, Yes, and a clean second run"
export QORA_QA_PROGRAM="C:\\qora-agent-reports\\install\\QORAClient.exe --qa-dir=C:\\qora-agent-reports"\
" --qa-1=session:session-1.txt,sleep:300,set:crash,stay --qa-2=session:session-2.txt,sleep:300,tell:clean,exit:0"
wine "$bin/QORAQualityAgent.exe" -overrideModulePath 'C:\qora-agent-reports\install' </dev/null >/dev/null 2>&1 &
agent=$!
wine "$bin/box_answerer.exe" "Restart QORA?" yes 'C:\qora-agent-reports\restart-box.txt' 60000 </dev/null >/dev/null 2>&1 \
  || fail "no restart question came"
wait "$agent" || fail "the agent exited with $?"

echo "== a corrupt install, and Yes to the repair"
cp "$bin/sample_client.exe" "$scene/broken/QORAClient.exe"
printf 'broken' >"$scene/broken/data files/a b.txt"
printf '1 data files\\a b.txt\n' >"$scene/broken/checksum.txt"
rm -f "$WINEPREFIX/drive_c/qora-tests/opened-url.txt"
export QORA_QA_PROGRAM="C:\\qora-agent-reports\\broken\\QORAClient.exe --qa-dir=C:\\qora-agent-reports --qa-1=stay"
wine "$bin/QORAQualityAgent.exe" -overrideModulePath 'C:\qora-agent-reports\broken' </dev/null >/dev/null 2>&1 &
agent=$!
wine "$bin/box_answerer.exe" "QORA Error" yes 'C:\qora-agent-reports\repair-box.txt' 60000 </dev/null >/dev/null 2>&1 \
  || fail "no repair question came"
wait "$agent" || fail "the agent exited with $?"
opened="$WINEPREFIX/drive_c/qora-tests/opened-url.txt"
wait_for test -f "$opened" || fail "the agent opened no repair page"
url=$(cat "$opened")
echo "the agent opened: $url"
case "$url" in
  "http://127.0.0.1/corrupt_install.php?file_name=data files\\a b.txt&os_version="*"&file_length=6") ;;
  *) fail "unexpected repair address: $url" ;;
esac
profile="$work/chromium"
dom=$(chromium --no-sandbox --headless --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile" --dump-dom "$url" 2>/dev/null)
grep -qF '<code id="file-name">data files\a b.txt</code>' <<<"$dom" || fail "the repair page does not name the file: $dom"
grep -qF 'href="https://example.invalid/qora"' <<<"$dom" || fail "the repair page has no repair link"

echo "== the summary"
# The agent built without the client's version sends an empty extra: every run is of the release "".
expected='{"crash_free_rate":0.5,"never_got_session":0,"open":0,"outcomes":{"monitor_caught_crash":1,"monitor_clean":1},"rejected_requests":0,"releases":[{"crash_free_rate":0.5,"never_got_session":0,"open":0,"outcomes":{"monitor_caught_crash":1,"monitor_clean":1},"release":"","runs":2}],"repair_reports":1,"runs":2}'
summary_is_expected() { [ "$(curl -s http://127.0.0.1:8081/api/summary)" = "$expected" ]; }
wait_for summary_is_expected || fail "summary $(curl -s http://127.0.0.1:8081/api/summary), expected $expected"
echo "$expected"
events=$(curl -s 'http://127.0.0.1:8081/api/events?limit=10')
for event in '"csid":"731","event":"monitor_start"' '"csid":"731","event":"monitor_caught_crash"' \
             '"csid":"732","event":"monitor_start"' '"csid":"732","event":"monitor_clean"'; do
  grep -qF "$event" <<<"$events" || fail "missing $event in $events"
done
echo "agent reports test passed"
