# Sourced by bench/hot-start and bench/wan-hot-start (after lib.sh): a current installation of
# a launcher under a temporary profile, started the way a user starts it, and the floor's
# client start beside it.
#   BENCH_SIGNED  1: a signed host and the launcher that trusts its key (tests/fixtures/signing),
#                 which also fetches and checks both signatures; the floors stay the same

# Builds the launcher and the tools (and the extra targets given), makes the work folder and the
# profile and starts the TLS host. Sets launcher, stub, publish, sign_args, profile, endpoint
# (the host's own address) and ca.
hot_start_prepare() {
  local name=$1
  shift
  signed=${BENCH_SIGNED:-0}
  sign_args=()
  if [ "$signed" = 1 ]; then program=ZelvoChat_Setup_testkey; else program=ZelvoChat_Setup; fi
  bench_build "$program" zelvo-chat-stub zelvo-publish zelvo-test-host "$@"
  launcher=$(bench_program "$program")
  stub=$(bench_program zelvo-chat-stub)
  publish=$(bench_program zelvo-publish)
  local test_host
  test_host=$(bench_program zelvo-test-host)

  bench_workdir "$name"
  # zelvo-publish takes only a key nobody else can read; a checkout leaves the fixture 0644.
  if [ "$signed" = 1 ]; then
    install -m 600 "$BENCH_ROOT/tests/fixtures/signing/vendor.key" "$BENCH_WORK/vendor.key"
    sign_args=(--signing-key "$BENCH_WORK/vendor.key")
  fi
  profile=$BENCH_WORK/profile
  mkdir -p "$BENCH_WORK/host" "$BENCH_WORK/client/bin" "$profile/home/Desktop" "$profile/home/Downloads" \
    "$profile/home/.config" "$profile/cwd" "$profile/tmp" "$profile/runtime"
  chmod 700 "$profile/runtime"
  start_test_host "$test_host" "$BENCH_WORK/host" "$BENCH_WORK/host.txt"
  bench_on_exit+=("kill $TEST_HOST_PID; wait $TEST_HOST_PID")
  endpoint=$TEST_HOST_ENDPOINT ca=$TEST_HOST_CA
}

# Publishes release 1.0.0 for launchers that ask $1 (host:port) and starts them from then on the
# way a user does, on a display of their own; installs it with a first, untimed start. Sets
# setup, root, record, client_dir and client_bin.
hot_start_install() {
  local asked=$1
  # The launcher must run from outside the install root, as a downloaded copy does. Publishing
  # that very file as the newest launcher keeps its hash current, so no self-update happens.
  setup=$profile/home/Downloads/ZelvoChat_Setup
  cp "$launcher" "$setup"
  cp "$stub" "$BENCH_WORK/client/bin/zelvo-chat"
  # --exit-after-record: each started client writes its record and ends, so none pile up.
  "$publish" release --host-dir "$BENCH_WORK/host" --channel live --version 1.0.0 \
    --source "$BENCH_WORK/client" --bin bin/zelvo-chat --arg --exit-after-record --arg "hot start" \
    --endpoint "$asked" --launcher "$setup" "${sign_args[@]}" >/dev/null

  # A virtual display of our own; -displayfd lets Xvfb pick a free number (others may run one).
  exec 3>"$BENCH_WORK/display.txt"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  bench_on_exit+=("kill $!; wait $!")
  exec 3>&-
  for _ in $(seq 1 200); do [ -s "$BENCH_WORK/display.txt" ] && break; sleep 0.05; done
  [ -s "$BENCH_WORK/display.txt" ] || { echo "Xvfb did not start" >&2; exit 1; }

  # The user's world: a temporary profile, nothing from the caller's desktop. No
  # ZELVO_SKIP_PAUSES: the hot path has no pauses and is measured as users get it.
  unset ZELVO_SKIP_PAUSES QT_QPA_PLATFORM WAYLAND_DISPLAY
  export HOME=$profile/home XDG_DATA_HOME=$profile/home/.local/share XDG_CONFIG_HOME=$profile/home/.config
  export XDG_DESKTOP_DIR=$profile/home/Desktop TMPDIR=$profile/tmp XDG_RUNTIME_DIR=$profile/runtime
  export DISPLAY=:$(cat "$BENCH_WORK/display.txt") LANG=C.UTF-8
  export ZELVO_BOOTSTRAP_HOST=$asked ZELVO_CA_FILE=$ca ZELVO_STUB_RECORD_HERE=1
  root=$XDG_DATA_HOME/.zelvo-chat
  record=$root/zelvo-chat-stub.started.json
  cd "$profile/cwd"

  run_launcher install
  await_client install
  # What the launcher starts, taken from the installed release so both sides start the same.
  client_dir=$(cd "$root" && pwd)
  client_bin=$(find "$root/1.0.0" -name zelvo-chat -type f -perm -u+x | head -n 1)
  [ -n "$client_bin" ] || { echo "the client is not installed" >&2; exit 1; }
}

# Whether a process still runs (a zombie not yet reaped counts as ended).
running() { local state; { read -r _ _ state _ < "/proc/$1/stat"; } 2>/dev/null && [ "$state" != Z ]; }

# Waits (untimed) for the client's start record, then for that client to end; stops it by
# its process id if it lingers. $1 names the run for the failure message.
await_client() {
  local pid
  for _ in $(seq 1 400); do [ -s "$record" ] && break; sleep 0.01; done
  [ -s "$record" ] || { echo "$1: the client did not start" >&2; exit 1; }
  pid=$(sed -n 's/.*"processId": *\([0-9]*\).*/\1/p' "$record")
  for _ in $(seq 1 200); do running "$pid" || break; sleep 0.01; done
  if running "$pid"; then kill "$pid"; fi
  rm -f "$record"
}

run_launcher() {  # $1 = label; exit code 0 and a started client, or the bench fails
  local code=0
  "$setup" >"$BENCH_WORK/launcher.out" 2>&1 || code=$?
  if [ "$code" != 0 ]; then
    echo "$1: the launcher exited with code $code" >&2; tail -n 20 "$BENCH_WORK/launcher.out" >&2; exit 1
  fi
}

# The floor's client start: the installed client in the background with the launcher's
# arguments and working folder, not waited for. Sets floor_pid.
start_client() {
  (cd "$client_dir" && exec "$client_bin" --exit-after-record "hot start" >/dev/null) &
  floor_pid=$!
}

# Times $2 runs of the launcher against the floor command $1, alternating the order so drift
# (caches, other load) hits both sides alike; `before_ours` (when defined) runs untimed before
# each launcher run. Sets ours_ns and floor_ns (nanoseconds).
time_sides() {
  local floor_cmd=$1 runs=$2 i side start end
  ours_ns=() floor_ns=()
  for i in $(seq 1 "$runs"); do
    for side in $([ $((i % 2)) = 1 ] && echo ours floor || echo floor ours); do
      if [ "$side" = ours ] && declare -F before_ours >/dev/null; then before_ours; fi
      start=$(date +%s%N)
      if [ "$side" = ours ]; then run_launcher "run $i"; else "$floor_cmd"; fi
      end=$(date +%s%N)
      await_client "$side run $i"
      if [ "$side" = ours ]; then ours_ns+=($((end - start))); else floor_ns+=($((end - start))); fi
    done
    wait "$floor_pid"  # reaps the floor's client, which has ended by now
  done
}

# Every timed launcher run took the hot path: no install, no self-update, no window.
require_hot_starts() {
  local hot
  hot=$(cat "$root"/.logs/* 2>/dev/null | grep -c "No need to update, launch app" || true)
  [ "$hot" -ge "$1" ] || { echo "only $hot of $1 runs took the hot path" >&2; exit 1; }
}

# median and best of nanosecond samples, in seconds
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.4f %.4f\n", m / 1e9, v[1] / 1e9 }'; }
