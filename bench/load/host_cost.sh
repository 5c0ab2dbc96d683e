#!/bin/sh
# Runs corvalo_host_cost on two builds of `corvalo` side by side: each host on
# HOST_CORES (taken in turns, so they share them), the load on LOAD_CORES.
#
#   bench/load/host_cost.sh OLD_CORVALO NEW_CORVALO [sqlite|postgresql] [host_cost flags...]
#
# On postgresql run it under tools/with-postgres (CORVALO_TEST_PG names the
# cluster; each host gets a database of its own).
set -eu
old=$1 new=$2 engine=${3:-sqlite}
shift 2; [ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")/../.." && pwd)
cost=${COST_BINARY:-$here/build/corvalo_host_cost}
host_cores=${HOST_CORES:-11-12}
load_cores=${LOAD_CORES:-13-14}
work=$(mktemp -d /tmp/corvalo-host-cost.XXXXXX)
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done; wait; rm -rf "$work"' EXIT
ulimit -n "$(ulimit -Hn)"
hosts=""
i=0
for binary in "$old" "$new"; do
  i=$((i + 1))
  if [ "$engine" = postgresql ]; then
    port=$(echo "$CORVALO_TEST_PG" | sed 's/.*port=\([0-9]*\).*/\1/')
    psql -q -h 127.0.0.1 -p "$port" -U postgres -c "DROP DATABASE IF EXISTS host_cost_$i" -c "CREATE DATABASE host_cost_$i" postgres
    db="postgresql://host=127.0.0.1 port=$port dbname=host_cost_$i user=postgres"
  else
    db="sqlite3://db=$work/chat$i.db"
  fi
  "$binary" init-db --db "$db" >/dev/null
  "$binary" rooms --db "$db" add "Bench" >/dev/null
  cat > "$work/corvalo$i.ini" <<INI
[server]
secret = $(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
[chat]
RefreshRate = 2000
MaxMsgDisp = 50
[limits]
messages = 0
messages_per_address = 0
logins_per_minute = 0
connections_per_address = 1000000
INI
  listen=$((20000 + $$ % 20000 + i))
  (cd "$work" && exec taskset -c "$host_cores" "$binary" serve --config "$work/corvalo$i.ini" \
     --listen "127.0.0.1:$listen" --db "$db" 2>"$work/serve$i.log") &
  pids="$pids $!"
  hosts="$hosts${hosts:+,}$listen:$!"
  until curl -sf "http://127.0.0.1:$listen/healthz" >/dev/null 2>&1; do sleep 0.1; done
done
echo "host 0: $old"
echo "host 1: $new"
echo "hosts (port:pid): $hosts"
taskset -c "$load_cores" "$cost" --hosts "$hosts" "$@"
