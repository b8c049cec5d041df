# A private PostgreSQL cluster for the collector's tests and benchmarks: a temporary folder, its own
# port on 127.0.0.1, its socket in that folder, run by an ordinary user (PostgreSQL refuses root).

QORA_PG_BIN=/usr/lib/postgresql/15/bin

qora_as_postgres_user() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

# Starts the cluster on the given port and exports QORA_COLLECTOR_POSTGRES_URL (its admin database)
# and QORA_PG_DIR. Stop it with qora_postgres_stop.
qora_postgres_start() {
  local port=$1
  QORA_PG_DIR=$(mktemp -d /tmp/qora-postgres-XXXXXX)
  if [ "$(id -u)" -eq 0 ]; then chown nobody: "$QORA_PG_DIR"; fi
  qora_as_postgres_user "$QORA_PG_BIN/initdb" -D "$QORA_PG_DIR/data" -U qora -A trust --no-sync >"$QORA_PG_DIR/initdb.log"
  qora_as_postgres_user "$QORA_PG_BIN/pg_ctl" -D "$QORA_PG_DIR/data" -l "$QORA_PG_DIR/server.log" -w -t 60 \
    -o "-p $port -k $QORA_PG_DIR -c listen_addresses=127.0.0.1 -c max_connections=200" start >/dev/null
  export QORA_PG_DIR
  export QORA_COLLECTOR_POSTGRES_URL="postgresql://qora@127.0.0.1:$port/postgres"
}

qora_postgres_stop() {
  if [ -n "${QORA_PG_DIR:-}" ] && [ -d "$QORA_PG_DIR/data" ]; then
    qora_as_postgres_user "$QORA_PG_BIN/pg_ctl" -D "$QORA_PG_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$QORA_PG_DIR"
  fi
}
