#!/usr/bin/env bash
# The real demo's frame times by row: velmora full screen under Xvfb, every present logged, each row's
# median and 95th percentile frame time against row 3's median (the preface), as StartrailBench states
# them for its own frames. Run from the project folder, after a build and scripts/data.sh.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/demo-rows.sh [--size WxH] [--cores N] [--runs K] [--build DIR]
  --size WxH   the screen, and so the demo's drawable (default 1920x1080)
  --cores N    run on the first N cores (taskset) with llvmpipe's threads matched (LP_NUM_THREADS)
  --runs K     plays of the whole demo; each row's figures are the median over the runs (default 1)
  --build DIR  the build folder holding bin/velmora and tests/e2e/libframelog.so (default build)
EOF
}

size=1920x1080 cores= runs=1 build=build
while [[ $# -gt 0 ]]; do
  case $1 in
    --help|-h) usage; exit 0 ;;
    --size|--cores|--runs|--build)
      [[ $# -ge 2 ]] || { echo "demo-rows: $1 needs a value" >&2; exit 2; }
      case $1 in --size) size=$2 ;; --cores) cores=$2 ;; --runs) runs=$2 ;; --build) build=$2 ;; esac
      shift 2 ;;
    *) echo "demo-rows: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
  esac
done
[[ $size =~ ^[0-9]+x[0-9]+$ ]] || { echo "demo-rows: --size \"$size\": expected WxH" >&2; exit 2; }
[[ -z $cores || $cores =~ ^[1-9][0-9]*$ ]] || { echo "demo-rows: --cores \"$cores\": expected a count" >&2; exit 2; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "demo-rows: --runs \"$runs\": expected a count" >&2; exit 2; }
velmora=$build/bin/velmora timeline=$build/bin/velmora-timeline framelog=$build/tests/e2e/libframelog.so
for f in "$velmora" "$timeline" "$framelog"; do
  [[ -x $f || -f $f ]] || { echo "demo-rows: no $f: build the project first" >&2; exit 1; }
done
[[ -d data/textures ]] || { echo "demo-rows: no data/textures here: run scripts/data.sh" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=
cleanup() { [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

pin=()
if [[ -n $cores ]]; then
  pin=(env LP_NUM_THREADS="$cores" taskset -c "0-$((cores - 1))")
fi
for run in $(seq "$runs"); do
  rm -f "$work/swaps" "$work/music"
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" VELMORA_FRAME_LOG="$work/swaps" VELMORA_MUSIC_LOG="$work/music" \
    LD_PRELOAD="$(realpath "$framelog")" "${pin[@]}" "$velmora" > "$work/stdout" 2> "$work/stderr" \
    || { echo "demo-rows: velmora failed: $(tail -n1 "$work/stderr")" >&2; exit 1; }
  # A frame's time is the gap since the present before it, and its row the row of its time in the
  # music, which starts before the first present (the second frame makes the kept pictures' store,
  # up to 1.5 s at 3840x2160, and presents that much later).
  [[ -s $work/music ]] || { echo "demo-rows: the music's start was not logged" >&2; exit 1; }
  awk -v start="$(head -n1 "$work/music")" 'NR > 1 { printf "%.6f %.6f\n", $1 - start, $1 - last } { last = $1 }' \
    "$work/swaps" > "$work/gaps"
  cut -d' ' -f1 "$work/gaps" | "$timeline" | awk '{ print $2 }' > "$work/rows"
  paste -d' ' "$work/rows" <(cut -d' ' -f2 "$work/gaps") | sort -k1,1n -k2,2g > "$work/run$run"
done

# Per run: every row's frame count, median and 95th percentile in ms; then the median over the runs.
for run in $(seq "$runs"); do
  awk '
    { n[$1]++; v[$1, n[$1]] = $2 }
    END {
      for (r in n) {
        m = v[r, int((n[r] + 1) / 2)]
        p = v[r, int(n[r] * 0.95 + 0.999)]
        printf "%d %d %.3f %.3f\n", r, n[r], m * 1000, p * 1000
      }
    }' "$work/run$run"
done | sort -k1,1n -k3,3g | awk -v runs="$runs" -v size="$size" -v cores="${cores:-all}" '
  { k = ++c[$1]; n[$1] = $2; med[$1, k] = $3; p95[$1, k] = $4; if (!($1 in seen)) { seen[$1]; order[++rows] = $1 } }
  function mid(a, r,   i, j, t, x, cnt) {
    cnt = c[r]
    for (i = 1; i <= cnt; i++) x[i] = a[r, i]
    for (i = 1; i <= cnt; i++) for (j = i + 1; j <= cnt; j++) if (x[j] < x[i]) { t = x[i]; x[i] = x[j]; x[j] = t }
    return x[int((cnt + 1) / 2)]
  }
  END {
    base = mid(med, 3)
    printf "%s, %s cores, %d run(s); ratios over row 3'"'"'s median %.2f ms\n", size, cores, runs, base
    printf "%4s %7s %10s %10s %8s %8s\n", "row", "frames", "median", "p95", "median/3", "p95/3"
    for (i = 1; i <= rows; i++) {
      r = order[i]; if (r < 2 || r > 15) continue
      m = mid(med, r); p = mid(p95, r)
      printf "%4d %7d %7.2f ms %7.2f ms %8.2f %8.2f\n", r, n[r], m, p, m / base, p / base
      if (r != 3 && m / base > worstm) { worstm = m / base; wm = r }
      if (r != 3 && p / base > worstp) { worstp = p / base; wp = r }
    }
    printf "slowest median %.2f (row %d), slowest p95 %.2f (row %d)\n", worstm, wm, worstp, wp
  }'
