#!/usr/bin/env bash
# The main job: polvander on the demo capture (4 cameras, 640x480, 100 frames), made by the
# sample-capture generator on first use. With a display the window is yours: track with
# "Track >>", close it or press Escape to end. Without a display polvander runs under Xvfb with a
# scripted session (track 30 frames, save the animation, screenshots) and says so.
set -euo pipefail
build=$(cd "$1" && pwd)
polvander=$build/tracker/polvander
make_capture=$build/tools/capture/make_capture
capture=${DEMO_CAPTURE:-$build/demo_capture}
output=$build/demo_output

for program in "$polvander" "$make_capture"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is not built" >&2
    exit 1
  fi
done

if [ ! -f "$capture/capture.txt" ]; then
  echo "demo: making the demo capture in $capture"
  "$make_capture" --preset demo "$capture"
fi
mapfile -t args < "$capture/capture.txt"
if [ ${#args[@]} -ne 8 ]; then
  echo "demo: $capture/capture.txt does not hold the eight arguments of polvander" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ]; then
  echo "demo: polvander ${args[*]}"
  exec "$polvander" "${args[@]}"
fi

if ! command -v xvfb-run > /dev/null 2>&1; then
  echo "demo: no display and no xvfb-run (install xvfb and xauth)" >&2
  exit 1
fi
mkdir -p "$output"
cat > "$output/demo_script.txt" <<'SCRIPT'
# The demo session without a user: show frame 0, track 30 frames forwards, show the mesh, save
# the animation.
window 1400 900
frame 3
screenshot window frame_000.png
click 38
frame 34
click 35
frame 35
click 14
frame 36
screenshot window tracked.png
screenshot gl tracked_view.png
click 43
frame 37
SCRIPT
echo "demo: no display: running polvander under Xvfb with a scripted session"
echo "demo: (track 30 frames, save the animation; screenshots in $output)"
echo "demo: polvander ${args[*]}"
GUI_SCRIPT="$output/demo_script.txt" xvfb-run -a -s '-screen 0 1600x1000x24' "$polvander" "${args[@]}"
echo "demo: done; screenshots: $(cd "$output" && ls ./*.png 2>/dev/null | tr '\n' ' ')"
if [ -f "$capture/${args[7]}" ]; then echo "demo: the tracked animation is $capture/${args[7]}"; fi
