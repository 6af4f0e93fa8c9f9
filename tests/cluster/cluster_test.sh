#!/usr/bin/env bash
# The cluster of scripts/cluster.sh on loopback: two backends on one PostgreSQL database, two
# recognition shards behind their front, nginx in front of all. One backend and one shard are
# killed, then the viewer's main job runs against the front door: it completes, a frame is still
# recognised (by the shard left, the answer says so), and every log post nginx acknowledged is
# stored exactly once. Everything is taken down and removed at the end, also when a check fails.
set -euo pipefail
viewer="$1"
backend="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
chmod 755 "$work" # PostgreSQL runs as nobody when we are root
cleanup() {
    bash "$root/scripts/cluster.sh" down --dir "$work/cluster" --clean >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
    echo "cluster test: $*" >&2
    exit 1
}

# The sample content with its cloud targets in two sets: "campaign" (the billboard) and
# "spare" (a test pattern), one shard each.
cp -r "$root/tools/backend/content" "$work/content"
mkdir -p "$work/content/cloud/campaign" "$work/content/cloud/spare"
mv "$work/content/cloud"/billboard.* "$work/content/cloud/campaign/"
ffmpeg -loglevel error -f lavfi -i testsrc=size=480x360 -frames:v 1 \
    "$work/content/cloud/spare/pattern.png"
ffmpeg -loglevel error -i "$work/content/cloud/campaign/billboard.png" "$work/billboard.jpg"

# A base port with the ports after it free (front door, backends, front, shards).
port=$(python3 - <<'PY'
import random, socket
for _ in range(200):
    base = random.randrange(12000, 32000, 100)  # below the ephemeral ports
    try:
        for p in [base, base + 1, base + 2, base + 50, base + 51, base + 52]:
            s = socket.socket(); s.bind(("127.0.0.1", p)); s.close()
        print(base)
        break
    except OSError:
        pass
PY
)
[ -n "$port" ] || fail "no free ports"

bash "$root/scripts/cluster.sh" up --dir "$work/cluster" --content "$work/content" \
    --backends 2 --shards 2 --port "$port" --workers 8 --backend-exe "$backend"
front_door="http://127.0.0.1:$port"
run="$work/cluster/run"
tr '\0' ' ' <"/proc/$(cat "$run/shard-1.pid")/cmdline" | grep -q -- '--cloud-set campaign ' ||
    fail "shard-1 does not index the campaign set"

# One backend and the spare set's shard die.
kill -KILL "$(cat "$run/backend-2.pid")" "$(cat "$run/shard-2.pid")"
sleep 0.5
if bash "$root/scripts/cluster.sh" status --dir "$work/cluster" >"$work/status.txt"; then
    fail "status does not report the killed processes"
fi
grep -q '^backend-2 *down' "$work/status.txt" || fail "backend-2 not down: $(cat "$work/status.txt")"

# The viewer's main job against the front door.
"$viewer" --headless --audio none --quiet --seconds 150 --backend "$front_door" \
    --scenario "$root/scenarios/first_road.json" --data-dir "$work/data" ||
    fail "the viewer's main job did not complete against the front door"
grep -q '"event":"run_ended".*"ok":true' "$work/data/trace.jsonl" || fail "the run did not end well"

# Cloud recognition through the front door with one shard of two.
answer=$(curl -fsS -X POST --data-binary @"$work/billboard.jpg" -H 'Content-Type: image/jpeg' \
    "$front_door/v1/cloud/recognize")
echo "$answer" | grep -q '"name":"billboard"' || fail "billboard not recognised: $answer"
echo "$answer" | grep -q '"shards_asked":2' || fail "not every shard asked: $answer"
echo "$answer" | grep -q '"shards_answered":1' || fail "the dead shard counted as answering: $answer"

# Every log post acknowledged through the front door is stored once.
acknowledged=$(grep -cE '"POST /v2/api/mobile_add_log_by_marker[^ ]* HTTP/1.1" 200 ' \
    "$run/nginx-access.log" || true)
stored=$(psql -h "$work/cluster/pg" -U lumora -d lumora -tAc 'SELECT count(*) FROM log_posts')
[ "$acknowledged" -ge 1 ] || fail "the viewer made no log post"
[ "$stored" = "$acknowledged" ] ||
    fail "$acknowledged log posts acknowledged but $stored stored"
retried=$(grep -cE 'mobile_add_log_by_marker.*upstream_status="[0-9]+, ' "$run/nginx-access.log" || true)
echo "cluster test: the run completed; $stored log posts stored once each ($retried passed on from the dead backend before it was sent)"

bash "$root/scripts/cluster.sh" down --dir "$work/cluster" >/dev/null
if pgrep -f "lumora-backend --content $work/content" >/dev/null; then
    fail "backends still run after down"
fi
