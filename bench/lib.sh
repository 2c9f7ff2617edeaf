# Sourced by every benchmark command under bench/. Each command builds what it needs into one
# Release build folder, makes its data in a temporary folder of its own that is removed at
# exit, and ends with the line "<name>: ratio <x>" (our time over the reference's, lower is
# better) or "<name>: peak_rss_mib <n>".
#   BENCH_BUILD  build folder (default: build-bench beside the sources)
#   BENCH_TMP    where the temporary data goes (default: $TMPDIR or /tmp); needs a few GiB
set -euo pipefail
BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BUILD=${BENCH_BUILD:-$BENCH_ROOT/build-bench}
. "$BENCH_ROOT/scripts/lib/test-host.sh"

# Configures the build folder once and builds the given targets.
bench_build() {
  if [ ! -f "$BENCH_BUILD/build.ninja" ]; then
    cmake -S "$BENCH_ROOT" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DZELVO_BUILD_UI=ON -DZELVO_BUILD_TESTS=ON >/dev/null
  fi
  ninja -C "$BENCH_BUILD" -j"${BENCH_JOBS:-$(nproc)}" "$@" >/dev/null
}

# The path of a program built by bench_build.
bench_program() {
  local found
  found=$(find "$BENCH_BUILD" -name "$1" -type f -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)
  [ -n "$found" ] || { echo "not built: $1" >&2; return 1; }
  echo "$found"
}

# A fresh folder for this run's data, removed when the command ends (also on failure).
# Sets BENCH_WORK. Cleanup steps of the command itself go into bench_on_exit.
bench_on_exit=()
bench_cleanup() {
  local step
  for step in "${bench_on_exit[@]}"; do eval "$step" || true; done
  [ -n "${BENCH_WORK:-}" ] && rm -rf "$BENCH_WORK"
}
bench_workdir() {
  BENCH_WORK=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/zelvo-bench-$1.XXXXXX")
  chmod 755 "$BENCH_WORK"
  trap bench_cleanup EXIT
}

# Prints "<name>: ratio <ours/reference>" with two decimals.
bench_ratio() {
  awk -v name="$1" -v ours="$2" -v ref="$3" 'BEGIN { printf "%s: ratio %.2f\n", name, ours / ref }'
}

# Windows benchmarks: the cross build (BENCH_WIN_BUILD, default build-bench-win) with the
# libraries' prefix, whose bin/ holds curl.exe built from the same source and options as the
# program's libcurl, and a Wine prefix of the run's own in BENCH_WORK (call after bench_workdir).
# Without Wine it prints "<name>: skipped, ..." and ends the command successfully.
# Sets BENCH_WINE (wine64), BENCH_WIN_BUILD, BENCH_WIN_CURL; bench_wine_path turns a path into
# Wine's Z: form.
bench_wine() {
  local name=$1
  shift
  BENCH_WINE=/usr/lib/wine/wine64
  if [ ! -x "$BENCH_WINE" ] || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "$name: skipped, Wine (wine64) or mingw-w64 is missing"
    exit 0
  fi
  local deps
  deps=$("$BENCH_ROOT/scripts/build-win-deps")
  BENCH_WIN_CURL=$deps/bin/curl.exe
  BENCH_WIN_BUILD=${BENCH_WIN_BUILD:-$BENCH_ROOT/build-bench-win}
  # A build folder that exists is used as it is configured (BENCH_WIN_BUILD=build-win, say).
  if [ ! -f "$BENCH_WIN_BUILD/build.ninja" ]; then
    cmake -S "$BENCH_ROOT" -B "$BENCH_WIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$BENCH_ROOT/cmake/mingw-w64.cmake" -DZELVO_WIN_DEPS_PREFIX="$deps" >/dev/null
  fi
  ninja -C "$BENCH_WIN_BUILD" -j"${BENCH_JOBS:-$(nproc)}" "$@" >"$BENCH_WORK/win-build.log" 2>&1 ||
    { tail -n 40 "$BENCH_WORK/win-build.log" >&2; echo "$name: the Windows build failed" >&2; exit 1; }
  export WINEPREFIX=$BENCH_WORK/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The prefix is made on the benchmark's display when it has one (BENCH_WINE_DISPLAY): a desktop
  # process started without a display fails, and one still failing when a window is wanted fails it.
  unset WAYLAND_DISPLAY
  if [ -n "${BENCH_WINE_DISPLAY:-}" ]; then export DISPLAY=$BENCH_WINE_DISPLAY; else unset DISPLAY; fi
  mkdir -p "$WINEPREFIX"
  wineserver -p
  bench_on_exit+=("wineserver -k")
  "$BENCH_WINE" cmd /c exit 0 >/dev/null 2>&1
  "$BENCH_WINE" winecfg /v win10 >/dev/null 2>&1
}
bench_wine_path() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
