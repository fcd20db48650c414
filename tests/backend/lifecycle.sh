#!/usr/bin/env bash
# lifecycle.sh BACKEND: start-up, migrations, crashes, admin commands and shutdown of
# vellmoor-backend, each on a data folder of its own.
set -uo pipefail
backend=$1
failures=0 passes=0
root=$(mktemp -d "${TMPDIR:-/tmp}/vellmoor-lifecycle.XXXXXX")
chmod 755 "$root"
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    for data in "$root"/*/data "$root"/private/*/data; do
        [ -d "$data" ] && "$backend" destroy --data "$data" >/dev/null 2>&1
    done
    rm -rf "$root"
}
trap cleanup EXIT

check() { # check NAME COMMAND...: one case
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

# start DATA [ARGS...]: serves DATA in the background; sets $pid and $url, or fails.
start() {
    local data=$1
    shift
    mkdir -p "$(dirname "$data")"
    "$backend" serve --data "$data" --port 0 --unsafe-fast --seed "$root/no-seed.sql" "$@" </dev/null >"$data.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 1 600); do
        if grep -q '^API URL:' "$data.log"; then
            url=$(sed -n 's/^API URL: //p' "$data.log")
            anon=$(sed -n 's/^anon key: //p' "$data.log")
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

stop() { # stop: SIGTERM, and the server must be gone within 30 s with exit status 0
    kill -TERM "$pid"
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    wait "$pid"
}

sign_in() { # sign_in EMAIL PASSWORD: HTTP status of a password grant
    curl -s -o /dev/null -w '%{http_code}' -X POST "$url/auth/v1/token?grant_type=password" \
        -H "apikey: $anon" -H 'content-type: application/json' \
        -d "{\"email\":\"$1\",\"password\":\"$2\"}"
}

postgres_of() { # postgres_of DATA: PIDs of postgres processes serving that data folder's cluster
    local cluster
    if [ -f "$1/cluster-location" ]; then cluster=$(cat "$1/cluster-location"); else cluster="$1/postgres"; fi
    pgrep -f -- "-D $cluster/data" || true
}

# --- A failing migration stops start-up, names the file, and leaves nothing of it behind.
project="$root/migrations"
mkdir -p "$project"
printf 'create table public.first_table (id int primary key);\n' >"$project/20260101000000_first.sql"
printf 'create table public.half_done (id int);\nselect 1 / 0;\n' >"$project/20260102000000_broken.sql"
start "$root/m/data" --migrations "$project"
status=$?
check "start-up refuses a failing migration" test "$status" -ne 0
check "the refusal names the file" grep -q '20260102000000_broken.sql' "$root/m/data.log"
check "the refusal carries the database's error" grep -q 'division by zero' "$root/m/data.log"
wait "$pid" 2>/dev/null
# Were anything of the broken file left, creating half_done again would fail now.
printf 'create table public.half_done (id int);\n' >"$project/20260102000000_broken.sql"
check "the mended migration applies on the next start" start "$root/m/data" --migrations "$project"
check "a clean stop exits with status 0" stop
check "a clean stop leaves no PostgreSQL running" test -z "$(postgres_of "$root/m/data")"

# --- A crashed run does not stop the next start: the server killed, then its postgres too.
start "$root/c/data" --migrations "$project"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
check "a start after the server was killed" start "$root/c/data" --migrations "$project"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
for p in $(postgres_of "$root/c/data"); do kill -KILL "$p" 2>/dev/null; done
sleep 0.5
check "a start after PostgreSQL was killed too (stale postmaster.pid)" start "$root/c/data" --migrations "$project"

# --- One server per data folder.
"$backend" serve --data "$root/c/data" --port 0 --migrations "$project" >"$root/second.log" 2>&1
check "a second server on the same folder is refused" grep -q 'already serving' "$root/second.log"

# --- Admin commands work beside a running server.
created=$("$backend" user add Parishioner@Example.org --data "$root/c/data")
password=$(sed -n 's/^password: //p' <<<"$created")
check "user add prints a generated password" test "${#password}" -ge 12
check "the new account signs in with it" test "$(sign_in parishioner@example.org "$password")" = 200
check "a wrong password is refused" test "$(sign_in parishioner@example.org "wrong-$password")" = 400
"$backend" user add parishioner@example.org --data "$root/c/data" >/dev/null 2>&1
check "a second account for the same address is refused" test $? -ne 0
# This folder has no profiles table: the name cannot be kept, so neither is the account.
"$backend" user add unnamed@example.org --password 'unnamed-pass' --name 'Ana Cruz' --data "$root/c/data" >/dev/null 2>&1
check "user add --name fails where no profile can take the name" test $? -ne 0
check "and leaves no account behind" test "$(sign_in unnamed@example.org unnamed-pass)" = 400
info=$("$backend" info --data "$root/c/data")
check "info prints the URL and both keys" \
    grep -q "^API URL: $url" <<<"$info" && grep -q "^anon key: $anon" <<<"$info" && grep -q '^service_role key: ey' <<<"$info"
check "the secret is readable by its owner only" test "$(stat -c %a "$root/c/data/secrets.json")" = 600
check "serve keeps the data folder to its owner alone" test "$(stat -c %a "$root/c/data")" = 700
stop

# --- Admin commands also work with no server running, and leave no PostgreSQL behind.
"$backend" user add offline@example.org --password 'offline-pass' --data "$root/c/data" >/dev/null
check "user add without a running server" test $? -eq 0
check "it leaves no PostgreSQL running" test -z "$(postgres_of "$root/c/data")"
start "$root/c/data" --migrations "$project"
check "that account signs in once the server runs" test "$(sign_in offline@example.org offline-pass)" = 200
stop

# --- A data folder the postgres user cannot reach (as root): the cluster lives elsewhere.
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$root/private" && chmod 700 "$root/private"
    check "serving a folder only root can reach" start "$root/private/p/data" --migrations "$project"
    location=$(cat "$root/private/p/data/cluster-location" 2>/dev/null)
    check "its cluster lives under the system state folder" test -d "$location"
    stop
    "$backend" destroy --data "$root/private/p/data" >/dev/null
    check "destroy removes the data folder" test ! -e "$root/private/p/data"
    check "destroy removes the cluster elsewhere" test ! -e "$location"

    # A cluster an admin command made inside a folder postgres could reach, before any serve:
    # serving it lets postgres through the folder, and nobody else in.
    mkdir -p "$root/inside/data"
    "$backend" user add inside@example.org --password 'inside-pass' --data "$root/inside/data" >/dev/null 2>&1
    check "an admin command on a reachable folder keeps the cluster inside" \
        test -d "$root/inside/data/postgres" -a ! -e "$root/inside/data/cluster-location"
    check "serving the folder with its cluster inside" start "$root/inside/data" --migrations "$project"
    check "only the cluster's owner may pass through it" \
        test "$(stat -c '%a %G' "$root/inside/data")" = "710 $(id -gn postgres)"
    check "its account signs in" test "$(sign_in inside@example.org inside-pass)" = 200
    stop
fi

"$backend" destroy --data "$root/m/data" >/dev/null
check "destroy removes a folder it served" test ! -e "$root/m/data"
mkdir -p "$root/precious" && echo keep >"$root/precious/letter.txt"
"$backend" destroy --data "$root/precious" >/dev/null 2>&1
check "destroy refuses a folder that is not a data folder" test -f "$root/precious/letter.txt"

echo "$passes passed, $failures failed"
test "$failures" -eq 0
