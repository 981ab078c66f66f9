#!/bin/bash
# Peak memory and time of polvander's start-up on model files that are large for what they hold
# (material files of many "newmtl" lines, OBJ files of many short faces) and on sound models of
# other shapes (quads, texture coordinates and normals on every corner, several materials, a large
# grid). Each case runs in a fresh copy of a one-camera capture without a display, so a model that
# loads ends at the window ("gui: cannot open the display"). One table row per case: the OBJ and
# material files' size, the outcome (the first message of the model's load, or "loaded"), exit
# code, peak resident memory (/usr/bin/time's maximum resident set size), the goal for it (4 times
# the OBJ and material files plus 300 MB), the wall time and the processor time (user and system:
# steadier than the wall time on a shared machine).
# Usage: model_files.sh <build folder> [work folder]
# SECONDS_PER_CASE (default 300) bounds each run; LIMIT_MB (default 6144) bounds its address space
# so that a case that grows without end fails at the limit instead of taking the machine's memory;
# CASES (a regular expression) picks cases by name.
set -u
. "$(dirname "$0")/../program_usage.sh"
answer_usage 1 2 "usage: model_files.sh <build folder> [work folder]
  peak memory and time of polvander's start-up on large and odd model files" "$@"
build=$(cd "$1" && pwd)
work=${2:-/tmp/model_files_bench}
polvander=$build/tracker/polvander
seconds=${SECONDS_PER_CASE:-300}
limit_kb=$(( ${LIMIT_MB:-6144} * 1024 ))
rm -rf "$work" && mkdir -p "$work/base/video" "$work/base/bkg" "$work/base/calib"
base=$work/base
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -c:v mjpeg "$base/video/cam1.avi"
ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:s=64x48 -frames:v 1 "$base/bkg/bkg1.png"
printf '100 0 32 96\n0 100 24 72\n0 0 1 3\n' > "$base/calib/cam1.pkrc"
"$build/tools/samplebody/make_sample_body" "$base" body > /dev/null
# The seek table, made by one start without a model.
(cd "$base" && env -u DISPLAY timeout 60 "$polvander" . calib/cam%d.pkrc 1 1 video/cam%d.avi bkg/bkg%d.png \
  none.skin anim.sta > /dev/null 2>&1)

printf '%-40s | %8s | %-100s | %4s | %9s | %9s | %7s | %7s\n' case "files MB" outcome exit "peak MiB" "goal MiB" \
  "wall s" "cpu s"
# run <name> <setup commands>: in a fresh copy of the capture; the model is body.skin, its mesh
# body.obj and its material files *.mtl.
run() {
  local name=$1 setup=$2
  [[ "$name" =~ ${CASES:-.} ]] || return 0
  local dir=$work/case
  rm -rf "$dir" && cp -a "$base" "$dir"
  (cd "$dir" && eval "$setup")
  local files=$(cd "$dir" && cat "$(head -1 body.skin)" ./*.mtl 2>/dev/null | wc -c)
  local start end code
  start=$(date +%s.%N)
  (cd "$dir" && ulimit -v $limit_kb && exec env -u DISPLAY /usr/bin/time -v -o "$work/time" \
    timeout -s KILL $seconds "$polvander" . calib/cam%d.pkrc 1 1 video/cam%d.avi bkg/bkg%d.png body.skin anim.sta \
    < /dev/null > "$work/out" 2> "$work/err")
  code=$?
  end=$(date +%s.%N)
  local peak=$(awk '/Maximum resident set size/ {print $NF}' "$work/time" 2>/dev/null)
  local cpu=$(awk '/User time|System time/ {s += $NF} END {print s + 0}' "$work/time" 2>/dev/null)
  # The first thing the model load printed, else how the start ended.
  local last=$(grep -a -m1 -e 'body\.obj' -e 'Material' -e 'mtl' -e 'ERROR' -e 'std::' "$work/out")
  grep -q 'cannot open the display' "$work/err" && last="loaded (then: no display for the window)"
  last=$(echo "$last" | cut -c1-100 | tr -d '\r')
  local peakText=$(echo "${peak:-0} / 1024" | bc -l | xargs printf '%.1f')
  if [ $code -eq 137 ]; then
    last="HANG (killed after ${seconds} s)"
    peakText="-"
  fi
  printf '%-40s | %8.1f | %-100s | %4s | %9s | %9.0f | %7.2f | %7.2f\n' "$name" "$(echo "$files / 1000000" | bc -l)" \
    "$last" $code "$peakText" "$(echo "(4 * $files + 300000000) / 1048576" | bc -l)" "$(echo "$end - $start" | bc -l)" \
    "${cpu:-0}"
  rm -rf "$dir"
}

# The sample body's triangles in pairs that share an edge, each pair written as one quad.
quads='awk '\''
  function flush() { if (held) print held_line; held = 0 }
  /^f / {
    if (held) {
      # The shared edge runs r->p in the held triangle and p->r in this one.
      for (i = 0; i < 3; ++i) for (j = 0; j < 3; ++j)
        if (t[(i + 1) % 3] == $(j + 2) && t[i] == $((j + 1) % 3 + 2)) {
          print "f " t[(i + 1) % 3] " " t[(i + 2) % 3] " " t[i] " " $((j + 2) % 3 + 2); held = 0; next
        }
      flush()
    }
    t[0] = $2; t[1] = $3; t[2] = $4; held = 1; held_line = $0; next
  }
  { flush(); print }
  END { flush() }'\'' body.obj > quads.obj && mv quads.obj body.obj'
# Every corner with a texture coordinate and a normal; the faces in 8 groups of their own material.
corners='awk '\''
  /^v / { print; print "vt " NR % 97 / 97 " " NR % 89 / 89; print "vn 0 0 1"; next }
  /^f / { if (f++ % 2000 == 0) print "usemtl m" int(f / 2000) % 8; print "f " $2 "/" $2 "/" $2 " " $3 "/" $3 "/" $3 " " $4 "/" $4 "/" $4; next }
  { print }'\'' body.obj > corners.obj && (echo "mtllib body.mtl"; cat corners.obj) > body.obj &&
  for m in 0 1 2 3 4 5 6 7; do printf "newmtl m%d\nKd 0.5 0.4 0.3\nNs 10\nmap_Kd skin.png\n\n" $m; done > body.mtl'
# A flat grid of 1000 x 1000 vertices (2 triangles per cell), every vertex weighted to joint 0.
grid='awk '\''BEGIN {
    print "body.obj"; print 24
    for (j = 0; j < 24; ++j) print "0 0.1 0 " (j == 0 ? -1 : 0)
    row = "1"; for (j = 1; j < 24; ++j) row = row " 0"
    for (v = 0; v < 1000000; ++v) print row }'\'' > body.skin &&
  awk '\''BEGIN { n = 1000
    for (i = 0; i < n; ++i) for (j = 0; j < n; ++j) print "v " i / n " " j / n " 0"
    for (i = 0; i + 1 < n; ++i) for (j = 0; j + 1 < n; ++j) { a = i * n + j + 1
      print "f " a " " a + n " " a + 1; print "f " a + 1 " " a + n " " a + n + 1 } }'\'' > body.obj'

run "sample body (7260 vertices, triangles)" ''
run "sample body as quads" "$quads"
run "sample body, vt/vn on every corner, 8 mtl" "$corners"
run "grid of 10^6 vertices, 2x10^6 triangles" "$grid"
run "material file of 10^6 newmtl lines" \
  "awk 'BEGIN { for (i = 0; i < 1000000; ++i) print \"newmtl m\" i }' > many.mtl && sed -i '1i mtllib many.mtl' body.obj"
run "material file of 4x10^6 newmtl lines" \
  "awk 'BEGIN { for (i = 0; i < 4000000; ++i) print \"newmtl m\" i }' > many.mtl && sed -i '1i mtllib many.mtl' body.obj"
run "body + 10^7 lines f 1 2 3" "awk 'BEGIN { for (i = 0; i < 10000000; ++i) print \"f 1 2 3\" }' >> body.obj"
run "body + 5x10^7 lines f 1 2 3" "awk 'BEGIN { for (i = 0; i < 50000000; ++i) print \"f 1 2 3\" }' >> body.obj"
run "body + 10^7 lines f 1 2 3 4" "awk 'BEGIN { for (i = 0; i < 10000000; ++i) print \"f 1 2 3 4\" }' >> body.obj"
rm -rf "$work"
