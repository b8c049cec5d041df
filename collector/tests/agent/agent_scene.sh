# Sourced by the scripts that run the real agent against the real collector.

# Waits up to 30 s for a command to succeed.
wait_for() {
  for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Makes FOLDER an install that passes verification: CLIENT copied in as QORAClient.exe, and the manifest
# naming it with its CRC-32 (the one gzip's trailer holds).
make_install() {
  local folder=$1 client=$2 crc
  mkdir -p "$folder"
  cp "$client" "$folder/QORAClient.exe"
  crc=$(gzip -c "$folder/QORAClient.exe" | tail -c8 | head -c4 | od -An -tu4 | tr -d ' ')
  printf '%s QORAClient.exe\n' "$crc" >"$folder/checksum.txt"
}
