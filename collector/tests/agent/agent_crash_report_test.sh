#!/usr/bin/env bash
# The agent built with crash dumps and the client's version, under Wine, reporting through the real
# nginx with collector/deploy/nginx.conf on port 80 to the real collector behind it: a versioned client
# built with the kit crashes for real in CrashInKnownFunction, the user answers Yes, the second client
# shuts down cleanly. The collector must then hold the dump, grouped under a signature that names the
# client's module, its version and the offset of the faulting instruction (read from the client's own
# code), with code 0xC0000005; the runs must carry the client's version; and the agent must have
# removed its copy of the dump once the upload was answered.
#   agent_crash_report_test.sh COLLECTOR WINDOWS_BIN_DIR
# Binds port 80: run it under the port 80 lock. Exits 77 (skipped) without a collector program or nginx.
# With QORA_WINE_PREFIX_HELD set, the caller runs the Wine prefix (CTest's fixture does).
set -euo pipefail
[ -x "$1" ] || { echo "SKIPPED: no collector program at $1 (build the native tree first)"; exit 77; }
command -v nginx >/dev/null || { echo "SKIPPED: nginx is not installed"; exit 77; }
collector=$(realpath "$1")
bin=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)

work=$(mktemp -d /tmp/qora-agent-crash-XXXXXX)
chmod 0777 "$work"  # nginx's workers run as an unprivileged user and keep the upload's body here
export WINEPREFIX="$(dirname "$bin")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
qora="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/QORA"
collector_pid=
nginx_pid=
agent=
cleanup() {
  [ -z "$agent" ] || kill "$agent" 2>/dev/null || true
  if [ -n "$nginx_pid" ]; then kill -QUIT "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ -n "$collector_pid" ]; then kill "$collector_pid" 2>/dev/null || true; wait "$collector_pid" 2>/dev/null || true; fi
  [ -n "${QORA_WINE_PREFIX_HELD:-}" ] || "$root/scripts/wine-prefix" stop "$WINEPREFIX" >/dev/null
  rm -rf "$work" "$WINEPREFIX/drive_c/qora-agent-crash" "$qora/dumps"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "-- collector:" >&2; cat "$work/collector.log" >&2 || true
  echo "-- nginx:" >&2; cat "$work/error.log" >&2 || true
  echo "-- agent log:" >&2; cat "$qora/QORAQualityAgent.log" >&2 || true
  exit 1
}

source "$here/agent_scene.sh"

# The offset of the faulting store in the client's image: CrashInKnownFunction writes through a null
# pointer, and the first store of the constant 1 through a register is that write.
image_base=$(x86_64-w64-mingw32-objdump -p "$bin/versioned_client.exe" | awk '$1 == "ImageBase" { print $2 }')
x86_64-w64-mingw32-objdump -d --no-show-raw-insn "$bin/versioned_client.exe" >"$work/client.asm"
store=$(awk '/CrashInKnownFunctionE?v>:$/ { inside = 1; next } inside && /^$/ { exit }
       inside && /mov[l]? +\$0x1,\(%[er]/ { sub(":", "", $1); print $1; exit }' "$work/client.asm")
[ -n "$image_base" ] && [ -n "$store" ] || fail "could not find the faulting store in versioned_client.exe"
expected_offset=$(printf '+0x%x' $((0x$store - 0x$image_base)))

"$collector" --listen 127.0.0.1:8080 --admin-listen 127.0.0.1:8081 --trusted-proxy 127.0.0.1 \
  --database "sqlite:$work/events.db" --dump-dir "$work/dumps" >"$work/collector.log" 2>&1 &
collector_pid=$!
wait_for grep -q "listening on" "$work/collector.log" || fail "the collector did not start"

cp "$root/collector/deploy/nginx.conf" "$work/site.conf"
cat >"$work/nginx.conf" <<EOF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work;
  proxy_temp_path $work;
  fastcgi_temp_path $work;
  uwsgi_temp_path $work;
  scgi_temp_path $work;
  include $work/site.conf;
}
EOF
nginx -c "$work/nginx.conf" -p "$work" -g 'daemon off;' &
nginx_pid=$!
wait_for curl -s -o /dev/null http://127.0.0.1/healthz || fail "nginx did not start"

[ -n "${QORA_WINE_PREFIX_HELD:-}" ] || "$root/scripts/wine-prefix" start "$WINEPREFIX" "$bin" >/dev/null
mkdir -p "$qora"
rm -rf "$qora/dumps"
scene="$WINEPREFIX/drive_c/qora-agent-crash"
rm -rf "$scene"
make_install "$scene/install" "$bin/versioned_client.exe"
printf '741\n53\n' >"$scene/session-1.txt"
printf '742\n53\n' >"$scene/session-2.txt"
export QORA_QA_ONE_SECOND_MILLIS=50

echo "== a crash in CrashInKnownFunction, Yes, and a clean second run"
export QORA_QA_PROGRAM="C:\\qora-agent-crash\\install\\QORAClient.exe --qa-dir=C:\\qora-agent-crash"\
" --qa-1=session:session-1.txt,sleep:300,kit-crash --qa-2=session:session-2.txt,sleep:300,tell:clean,exit:0"
wine "$bin/QORAQualityAgent-crash-dumps.exe" -overrideModulePath 'C:\qora-agent-crash\install' \
  </dev/null >/dev/null 2>&1 &
agent=$!
wine "$bin/box_answerer.exe" "Restart QORA?" yes 'C:\qora-agent-crash\restart-box.txt' 60000 \
  </dev/null >/dev/null 2>&1 || fail "no restart question came"
wait_for_agent_end "$agent"
agent=

echo "== the crash group"
api=http://127.0.0.1:8081/api
one_group() { curl -s "$api/crashes" | grep -q '"dumps":1'; }
wait_for one_group || fail "no crash group: $(curl -s "$api/crashes")"
groups=$(curl -s "$api/crashes")
echo "$groups"
signature="QORAClient.exe 4.2.1.907 $expected_offset 0xC0000005"
grep -qF "\"signature\":\"$signature\"" <<<"$groups" || fail "expected the signature \"$signature\""
grep -qF '"releases":[{"dumps":1,"release":"4.2.1.907"}]' <<<"$groups" ||
  grep -qF '"releases":[{"release":"4.2.1.907","dumps":1}]' <<<"$groups" || fail "the dump is not of release 4.2.1.907"
ls "$qora/dumps"/*.dmp >/dev/null 2>&1 && fail "the agent kept a dump that was uploaded: $(ls "$qora/dumps")"

echo "== the runs carry the client's version"
summary=$(curl -s "$api/summary")
echo "$summary"
grep -qF '"runs":2' <<<"$summary" || fail "expected two runs"
grep -qF '"4.2.1.907"' <<<"$summary" || fail "the summary has no release 4.2.1.907"
echo "agent crash report test passed"
