# Sourced by scripts that need the distribution host: starts zelvo-test-host (nginx over TLS
# with a test CA on 127.0.0.1) serving a host tree, and waits until it tells its address.
#   start_test_host <zelvo-test-host> <host tree> <output file> [--limit-rate RATE]
# Sets TEST_HOST_PID, TEST_HOST_ENDPOINT (host:port) and TEST_HOST_CA (PEM file); the caller
# stops the host with `kill $TEST_HOST_PID`.
start_test_host() {
  local program=$1 tree=$2 out=$3
  shift 3
  "$program" "$tree" "$@" > "$out" &
  TEST_HOST_PID=$!
  for _ in $(seq 1 200); do
    grep -q '^ZELVO_CA_FILE=' "$out" 2>/dev/null && break
    kill -0 "$TEST_HOST_PID" 2>/dev/null || break
    sleep 0.05
  done
  TEST_HOST_ENDPOINT=$(sed -n 's/^ZELVO_BOOTSTRAP_HOST=//p' "$out")
  TEST_HOST_CA=$(sed -n 's/^ZELVO_CA_FILE=//p' "$out")
  if [ -z "$TEST_HOST_ENDPOINT" ] || [ -z "$TEST_HOST_CA" ]; then
    echo "the test host did not start:" >&2
    cat "$out" >&2
    return 1
  fi
}
