#!/usr/bin/env bash
# The main job: polvander on the demo capture (4 cameras, 640x480, 100 frames), made by the
# sample-capture generator on first use. With a display the window is yours: train the colours,
# track with "Track >>", align and save the cameras, save, filter and export the animation; close
# it or press Escape to end. Without a display polvander runs under Xvfb with a scripted session of
# that whole workflow on a copy of the capture, and the outputs are checked from outside the program.
#   scripts/demo.sh BUILD_FOLDER      (DEMO_FRAMES: frames tracked headless, default all)
set -euo pipefail
build=$(cd "$1" && pwd)
polvander=$build/tracker/polvander
make_capture=$build/tools/capture/make_capture
report=$build/tests/e2e/workflow_report
capture=${DEMO_CAPTURE:-$build/demo_capture}
output=$build/demo_output
frames=${DEMO_FRAMES:-all}

for program in "$polvander" "$make_capture" "$report"; do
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

# The session works in a copy of the capture (saving the cameras replaces its calibration files)
# and starts from the ground-truth pose of frame 0: the header of truth.sta with a count of 1 and
# the first pose (3 translation lines and 24 angle lines).
rm -rf "$output"
mkdir -p "$output"
work=$output/capture
cp -r "$capture" "$work"
{ echo 1; sed -n 2,30p "$capture/truth.sta"; } > "$work/${args[7]}"
args[0]=$work

if [ -n "${DISPLAY:-}" ]; then
  echo "demo: polvander ${args[*]}"
  echo "demo: the animation starts at the ground-truth pose of frame 0; the capture copy is $work"
  exec "$polvander" "${args[@]}"
fi

if ! command -v xvfb-run > /dev/null 2>&1; then
  echo "demo: no display and no xvfb-run (install xvfb and xauth)" >&2
  exit 1
fi
# The frames polvander counts (a few fewer than encoded): a model that does not exist ends its
# start-up right after the count.
counted=$(cd "$work" && env -u DISPLAY "$polvander" "${args[0]}" "${args[1]}" "${args[2]}" "${args[3]}" "${args[4]}" \
  "${args[5]}" no_such_model.skin "${args[7]}" 2> /dev/null | sed -n 's/^frameCount = \([0-9]*\)$/\1/p' || true)
if [ -z "$counted" ]; then
  echo "demo: polvander cannot read the capture in $work" >&2
  exit 1
fi
case "$frames" in
  all) frames=$counted ;;
  '' | 0 | *[!0-9]*)
    echo "demo: DEMO_FRAMES must be a positive number or all" >&2
    exit 1
    ;;
esac
[ "$frames" -le "$counted" ] || frames=$counted
# GUI frame 1 trains the colours, frame 2 starts tracking; frame 3 + k fits frame k, so "Stop
# Tracking" in frame 2 + frames leaves frames 0 .. frames-1 tracked (at the last frame tracking
# stops by itself and the click finds no button). The rig is aligned after tracking, the body
# moving with it; cameras and animation are saved together after that, then the animation is
# filtered and exported in the aligned world.
stop=$((2 + frames))
cat > "$output/demo_script.txt" <<SCRIPT
# The demo session without a user.
window 1400 900
frame 1
screenshot window frame_000.png
click 34
frame 2
click 38
frame $stop
click 35
frame $((stop + 1))
click 14
frame $((stop + 2))
screenshot window tracked.png
screenshot gl tracked_view.png
click 45
frame $((stop + 3))
screenshot gl aligned_view.png
click 46
click 43
frame $((stop + 4))
click 42
frame $((stop + 5))
save $output/demo.fbx
click 44
frame $((stop + 6))
SCRIPT
echo "demo: no display: running polvander under Xvfb with a scripted session on $work:"
echo "demo: Train Colors, track frames 0..$((frames - 1)) of the capture (DEMO_FRAMES=$frames), Align Cameras,"
echo "demo: Save Cameras, Save Animation, Filter Animation, Export Animation"
echo "demo: polvander ${args[*]}"
GUI_SCRIPT="$output/demo_script.txt" xvfb-run -a -s '-screen 0 1600x1000x24' "$polvander" "${args[@]}" \
  > "$output/polvander.log"
grep -v '^trace ' "$output/polvander.log" | grep -v '^TrackBlobsEnergy' || true
echo "demo: $(grep -c '^TrackBlobsEnergy' "$output/polvander.log" || true) frames tracked (per-frame times in $output/polvander.log)"
echo "demo: outputs:"
echo "  tracked animation  $work/${args[7]} (in the aligned world)"
echo "  aligned cameras    $work/calib/"
echo "  FBX export         $output/demo.fbx (filtered, aligned world)"
echo "  screenshots        $output/frame_000.png $output/tracked.png $output/tracked_view.png"
echo "                     $output/aligned_view.png (after Align Cameras: the body on its images, the grid of the new world)"
echo "demo: checked outside the program:"
"$report" "$capture" "$work" "$frames" "$output/demo.fbx"
