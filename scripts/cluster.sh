#!/usr/bin/env bash
# A Lumora backend cluster on this machine, as it would stand on several: a PostgreSQL server
# (initdb in a folder of its own), N lumora-backend processes on its one database, K recognition
# shards (backends indexing target sets of the content's cloud/ folder), a recognition front
# asking them, and nginx as the one front door. The configuration is in deploy/ and explained in
# docs/deploy.md.
#
#   scripts/cluster.sh up     [--backends N] [--shards K] [--port P] [--dir DIR] [--content DIR]
#                             [--workers N] [--backend-exe FILE]
#   scripts/cluster.sh down   [--dir DIR] [--clean]
#   scripts/cluster.sh status [--dir DIR]
#
# DIR (default build/cluster) holds the database and, under run/, every process's log, pid and
# port. `up` on a DIR that is up already says so and changes nothing; `down` stops everything it
# started (the database's files stay unless --clean). Exit status: 0 done, 1 failed (with the
# reason and the log that tells more), 2 a refused command line.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../deploy/cluster.conf
source "$ROOT/deploy/cluster.conf"

usage() {
    sed -n '8,11p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
fail() {
    echo "cluster: $*" >&2
    exit 1
}

COMMAND=${1:-}
[ $# -gt 0 ] && shift
DIR="$ROOT/build/cluster"
CONTENT="$ROOT/tools/backend/content"
BACKEND_EXE=${LUMORA_BACKEND_EXE:-}
CLEAN=0
while [ $# -gt 0 ]; do
    case "$1" in
    --backends) BACKENDS=${2:-}; shift 2 ;;
    --shards) SHARDS=${2:-}; shift 2 ;;
    --port) PORT=${2:-}; shift 2 ;;
    --dir) DIR=${2:-}; shift 2 ;;
    --content) CONTENT=${2:-}; shift 2 ;;
    --workers) WORKERS=${2:-}; shift 2 ;;
    --backend-exe) BACKEND_EXE=${2:-}; shift 2 ;;
    --clean) CLEAN=1; shift ;;
    *) echo "cluster: unknown option $1" >&2; usage ;;
    esac
done
case "$COMMAND" in up | down | status) ;; *) usage ;; esac
number() { [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge "$3" ] && [ "$2" -le "$4" ] ||
    { echo "cluster: $1 is a number from $3 to $4, not '$2'" >&2; exit 2; }; }
number --backends "$BACKENDS" 1 40
number --port "$PORT" 1024 65000
number --workers "$WORKERS" 1 4096
[ -z "$SHARDS" ] || number --shards "$SHARDS" 1 40

mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)
RUN="$DIR/run"
PG="$DIR/pg"
STATE="$RUN/cluster.env"

# PostgreSQL may not run as root: as root the database is nobody's.
as_db() {
    if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}
pg_bin() {
    local best=""
    for bin in /usr/lib/postgresql/*/bin; do
        [ -x "$bin/initdb" ] && [ -x "$bin/pg_ctl" ] && best=$bin
    done
    if [ -z "$best" ] && command -v pg_ctl >/dev/null; then best=$(dirname "$(command -v pg_ctl)"); fi
    [ -n "$best" ] || fail "PostgreSQL is not installed (scripts/bootstrap.sh installs it)"
    echo "$best"
}
# Whether the process of a pid file runs (a killed one nobody has reaped yet does not).
alive() {
    local pid
    [ -f "$1" ] && pid=$(cat "$1") && kill -0 "$pid" 2>/dev/null &&
        ! grep -q '^[^)]*) Z' "/proc/$pid/stat" 2>/dev/null
}

# Stops the process of a pid file: TERM, then KILL after five seconds.
stop_pid() {
    local file=$1 pid
    [ -f "$file" ] || return 0
    pid=$(cat "$file")
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$file"
}

cmd_down() {
    [ -d "$RUN" ] || { echo "cluster: nothing runs in $DIR"; return 0; }
    if [ -f "$RUN/nginx.pid" ]; then stop_pid "$RUN/nginx.pid"; fi
    for file in "$RUN"/backend-*.pid "$RUN"/front.pid "$RUN"/shard-*.pid; do
        [ -e "$file" ] && stop_pid "$file"
    done
    if [ -f "$PG/data/postmaster.pid" ]; then
        if ! as_db "$(pg_bin)/pg_ctl" -D "$PG/data" -m fast -w -t 30 stop >/dev/null 2>&1; then
            head -1 "$PG/data/postmaster.pid" >"$RUN/postgres.pid"
            stop_pid "$RUN/postgres.pid"
        fi
    fi
    rm -f "$STATE"
    if [ "$CLEAN" = 1 ]; then rm -rf "$PG" "$RUN"; fi
    echo "cluster: down"
}

cmd_status() {
    [ -f "$STATE" ] || { echo "cluster: not up in $DIR"; return 1; }
    # shellcheck disable=SC1090
    source "$STATE"
    local bad=0 name port
    report() { # NAME PIDFILE URL
        local state="down"
        if alive "$2"; then
            state="running, not answering"
            if [ -z "$3" ] || curl -fs -m 2 -o /dev/null "$3"; then state="up"; fi
        fi
        [ "$state" = up ] || bad=1
        printf '%-12s %-26s %s\n' "$1" "$state" "${3:-}"
    }
    if as_db "$(pg_bin)/pg_ctl" -D "$PG/data" status >/dev/null 2>&1; then
        printf '%-12s %-26s %s\n' postgresql up "$PG"
    else
        printf '%-12s %-26s %s\n' postgresql down "$PG"
        bad=1
    fi
    for name in $BACKEND_NAMES; do
        port=$(cat "$RUN/$name.port")
        report "$name" "$RUN/$name.pid" "http://127.0.0.1:$port/connectivity"
    done
    for name in $SHARD_NAMES; do
        port=$(cat "$RUN/$name.port")
        report "$name" "$RUN/$name.pid" "http://127.0.0.1:$port/connectivity"
    done
    report front "$RUN/front.pid" "http://127.0.0.1:$FRONT_PORT/connectivity"
    report nginx "$RUN/nginx.pid" "http://127.0.0.1:$PORT/connectivity"
    echo "front door: http://127.0.0.1:$PORT"
    return $bad
}

# The content's target sets: "default" for pictures lying in cloud/, and each folder in it.
target_sets() {
    local cloud="$CONTENT/cloud"
    [ -d "$cloud" ] || return 0
    if find "$cloud" -maxdepth 1 -type f \( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' \) |
        grep -q .; then
        echo default
    fi
    find "$cloud" -mindepth 1 -maxdepth 1 -type d ! -name '.*' -printf '%f\n' | sort
}

# Starts lumora-backend as NAME on PORT with the options given; fails with its log when it
# does not listen within a minute.
start_backend() {
    local name=$1 port=$2
    shift 2
    echo "$port" >"$RUN/$name.port"
    nohup "$BACKEND_EXE" --content "$CONTENT" --host 127.0.0.1 --port "$port" "$@" \
        >"$RUN/$name.log" 2>&1 </dev/null &
    echo $! >"$RUN/$name.pid"
}
wait_backend() {
    local name=$1
    for _ in $(seq 600); do
        grep -q '^listening on' "$RUN/$name.log" 2>/dev/null && return 0
        alive "$RUN/$name.pid" || fail "$name did not start:$(printf '\n')$(tail -5 "$RUN/$name.log")"
        sleep 0.1
    done
    fail "$name did not listen within a minute (see $RUN/$name.log)"
}

cmd_up() {
    if [ -f "$STATE" ] && alive "$RUN/nginx.pid"; then
        echo "cluster: up already in $DIR (scripts/cluster.sh down --dir $DIR first)"
        return 0
    fi
    [ -d "$CONTENT" ] || fail "no content folder $CONTENT"
    CONTENT=$(cd "$CONTENT" && pwd)
    if [ -z "$BACKEND_EXE" ]; then
        BACKEND_EXE="$ROOT/build/release/tools/backend/lumora-backend"
        if [ ! -x "$BACKEND_EXE" ]; then
            cmake -S "$ROOT" -B "$ROOT/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
            cmake --build "$ROOT/build/release" --target lumora-backend
        fi
    fi
    [ -x "$BACKEND_EXE" ] || fail "no lumora-backend at $BACKEND_EXE"
    command -v nginx >/dev/null || fail "nginx is not installed (scripts/bootstrap.sh installs it)"
    mkdir -p "$RUN"
    # A half-started cluster is taken down again.
    trap 'status=$?; if [ $status -ne 0 ]; then cmd_down >/dev/null 2>&1 || true; fi' EXIT

    # PostgreSQL, on a unix socket in its folder.
    local bin
    bin=$(pg_bin)
    mkdir -p "$PG"
    if [ "$(id -u)" = 0 ]; then
        chmod 755 "$DIR"
        chown nobody "$PG"
        as_db test -w "$PG" ||
            fail "user nobody (PostgreSQL's, as we are root) cannot reach $PG: its parent folders must be open to others (chmod o+x)"
    fi
    if [ ! -f "$PG/data/PG_VERSION" ]; then
        as_db "$bin/initdb" -D "$PG/data" -U lumora -A trust -E UTF8 --no-locale \
            --no-instructions >"$RUN/initdb.log" 2>&1 || fail "initdb failed (see $RUN/initdb.log)"
        echo "include 'lumora.conf'" | as_db tee -a "$PG/data/postgresql.conf" >/dev/null
    fi
    as_db cp "$ROOT/deploy/postgresql.conf" "$PG/data/lumora.conf"
    as_db touch "$PG/postgres.log"
    as_db "$bin/pg_ctl" -D "$PG/data" -l "$PG/postgres.log" -w -t 60 \
        -o "-k $PG -c listen_addresses=''" start >/dev/null ||
        fail "PostgreSQL did not start (see $PG/postgres.log)"
    if ! psql -h "$PG" -U lumora -d postgres -tAc \
        "SELECT 1 FROM pg_database WHERE datname = 'lumora'" | grep -q 1; then
        psql -h "$PG" -U lumora -d postgres -qc "CREATE DATABASE lumora" >/dev/null
    fi
    local db="postgresql:///lumora?host=$PG&user=lumora"

    # Recognition shards: each indexes its target sets, the sets spread over the shards in turn.
    local sets=() count
    mapfile -t sets < <(target_sets)
    count=${SHARDS:-${#sets[@]}}
    [ "$count" -ge 1 ] || count=1
    if [ "${#sets[@]}" -gt 0 ] && [ "$count" -gt "${#sets[@]}" ]; then
        fail "$count shards asked, but the content has ${#sets[@]} target sets (${sets[*]}): one set is one shard at least"
    fi
    local shard_names="" shard_args=() i
    local front_port=$((PORT + 50))
    for ((i = 1; i <= count; i++)); do
        local mine=() args=() set j
        for ((j = i - 1; j < ${#sets[@]}; j += count)); do mine+=("${sets[j]}"); done
        for set in "${mine[@]}"; do args+=(--cloud-set "$set"); done
        start_backend "shard-$i" $((PORT + 50 + i)) "${args[@]}"
        shard_names+=" shard-$i"
        local joined
        joined=$(IFS=,; echo "${mine[*]:-default}")
        shard_args+=(--cloud-shard "$joined@http://127.0.0.1:$((PORT + 50 + i))")
    done
    start_backend front "$front_port" "${shard_args[@]}" --cloud-deadline-ms "$CLOUD_DEADLINE_MS"

    # The backends, on the one database; files go to nginx, records name the front door.
    local backend_names="" servers=""
    for ((i = 1; i <= BACKENDS; i++)); do
        start_backend "backend-$i" $((PORT + i)) --db "$db" --workers "$WORKERS" \
            --files-base "http://127.0.0.1:$PORT/files" --public-url "http://127.0.0.1:$PORT"
        backend_names+=" backend-$i"
        servers+="        server 127.0.0.1:$((PORT + i)) max_fails=1 fail_timeout=3s;"$'\n'
    done
    for name in $shard_names front $backend_names; do wait_backend "$name"; done

    # nginx, from deploy/nginx.conf.in.
    local user_line="# (not root: nginx runs as the user that starts it)"
    mkdir -p "$RUN/nginx-body" "$RUN/nginx-proxy" "$RUN/nginx-fastcgi" "$RUN/nginx-uwsgi" "$RUN/nginx-scgi"
    if [ "$(id -u)" = 0 ]; then
        user_line="user nobody nogroup;"
        chown nobody "$RUN"/nginx-*
    fi
    CONTENT_DIR=$CONTENT RUN_DIR=$RUN LISTEN="127.0.0.1:$PORT" USER_LINE=$user_line \
        BACKEND_SERVERS=${servers%$'\n'} \
        RECOGNITION_SERVERS="        server 127.0.0.1:$front_port;" \
        python3 - "$ROOT/deploy/nginx.conf.in" "$RUN/nginx.conf" <<'EOF'
import os, re, sys
text = open(sys.argv[1]).read()
text = re.sub(r"@([A-Z_]+)@", lambda m: os.environ[m.group(1)], text)
open(sys.argv[2], "w").write(text)
EOF
    nginx -t -q -e "$RUN/nginx-error.log" -c "$RUN/nginx.conf" -p "$RUN" ||
        fail "nginx refused its configuration (see $RUN/nginx-error.log)"
    nginx -e "$RUN/nginx-error.log" -c "$RUN/nginx.conf" -p "$RUN" ||
        fail "nginx did not start (see $RUN/nginx-error.log)"
    for _ in $(seq 100); do
        curl -fs -m 1 -o /dev/null "http://127.0.0.1:$PORT/connectivity" && break
        sleep 0.1
    done

    cat >"$STATE" <<EOF
PORT=$PORT
FRONT_PORT=$front_port
CONTENT='$CONTENT'
DATABASE='$db'
BACKEND_NAMES='${backend_names# }'
SHARD_NAMES='${shard_names# }'
EOF
    trap - EXIT
    cmd_status
}

"cmd_$COMMAND"
