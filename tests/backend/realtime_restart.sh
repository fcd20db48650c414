#!/usr/bin/env bash
# realtime_restart.sh BACKEND: the realtime service across a killed backend, a clean stop
# with subscribers connected, silent sockets and slow readers. Serves its own data folder.
set -uo pipefail
backend=$1
here=$(cd "$(dirname "$0")" && pwd)
fixture="$here/../fixture/supabase"
failures=0 passes=0
root=$(mktemp -d "${TMPDIR:-/tmp}/vellmoor-realtime.XXXXXX")
chmod 755 "$root"
data="$root/data"
pids=()

cleanup() {
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
    "$backend" destroy --data "$data" >/dev/null 2>&1
    rm -rf "$root"
}
trap cleanup EXIT

check() { # check NAME COMMAND...
    local name=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
        echo "ok - $name"
    else
        failures=$((failures + 1))
        echo "not ok - $name"
    fi
}

starts=0
start() { # start [ENV=VALUE...]: serves $data; sets $pid
    starts=$((starts + 1))
    local log="$root/backend.$starts.log"
    rm -f "$data/backend.json"
    env "$@" "$backend" serve --data "$data" --port 0 --unsafe-fast --migrations "$fixture/migrations" \
        --seed "$fixture/seed.sql"         </dev/null >"$log" 2>&1 &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 1 600); do
        [ -f "$data/backend.json" ] && grep -q '^API URL:' "$log" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

client() { # client MODE [ARGS]: runs the node client against $data
    VELLMOOR_TEST_BACKEND_JSON="$data/backend.json" VELLMOOR_TEST_DATA_DIR="$data" \
        timeout 60 node "$here/realtime_client.mjs" "$@"
}

stops_within() { # stops_within SECONDS: SIGTERM, and the server must exit 0 in time
    local limit=$(($1 * 10))
    kill -TERM "$pid"
    for _ in $(seq 1 "$limit"); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && return 1
    wait "$pid"
}

check "the backend starts" start VELLMOOR_REALTIME_HEARTBEAT_TIMEOUT_MS=1500 VELLMOOR_REALTIME_SEND_LIMIT=65536
check "a change reaches a subscriber" test "$(client roundtrip)" = ok

silent=$(client silent)
check "a silent socket is closed for its missed heartbeats ($silent)" \
    bash -c '[[ "$1" =~ ^1000\ heartbeat\ timeout\ ([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -lt 6000 ]' _ "$silent"

slow=$(client slow 100000)
check "a subscriber whose queue overflows is cut off with 1008 ($slow)" test "$slow" = "1008 send queue full"
check "others are still served" test "$(client roundtrip)" = ok

# Killed mid-stream: a writer keeps committing while the server dies.
client writer &
writer=$!
sleep 1
kill -KILL "$pid"
wait "$pid" 2>/dev/null
wait "$writer" 2>/dev/null
# Freed memory filled with garbage: a stop that touches what it already tore down crashes.
check "the backend starts again on the same folder after a kill" start MALLOC_PERTURB_=165
check "it serves new changes" test "$(client roundtrip)" = ok

# A clean stop with a subscriber attached: the stream must not hold up PostgreSQL's shutdown.
client stay >"$root/stay.log" 2>&1 &
stay=$!
for _ in $(seq 1 100); do grep -q ready "$root/stay.log" && break; sleep 0.1; done
check "a subscriber is attached" grep -q ready "$root/stay.log"
check "a clean stop with subscribers takes under 10 s and exits 0" stops_within 10
wait "$stay"
check "the subscriber's socket was closed as the server went away" grep -q '^closed 1001$' "$root/stay.log"

if [ "$failures" -ne 0 ]; then
    for log in "$root"/backend.*.log; do
        echo "--- $log ---"
        cat "$log"
    done
fi
echo "$passes passed, $failures failed"
test "$failures" -eq 0
