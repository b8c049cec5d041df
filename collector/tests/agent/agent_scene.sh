# Sourced by the scripts that run the real agent against the real collector.

# Waits up to 30 s for a command to succeed.
wait_for() {
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Makes FOLDER an install that passes verification: CLIENT copied in as NAME (QORAClient.exe unless
# given), and the manifest naming it with its CRC-32 (the one gzip's trailer holds).
make_install() {
  local folder=$1 client=$2 name=${3:-QORAClient.exe} crc
  mkdir -p "$folder"
  cp "$client" "$folder/$name"
  crc=$(gzip -c "$folder/$name" | tail -c8 | head -c4 | od -An -tu4 | tr -d ' ')
  printf '%s %s\n' "$crc" "$name" >"$folder/checksum.txt"
}

# Waits up to 60 s for the agent started in the background as process PID to end, and fails the test
# through the caller's fail unless it ended with 0.
wait_for_agent_end() {
  local pid=$1
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the agent did not end within 60 s"
  wait "$pid" || fail "the agent exited with $?"
}
