#!/bin/bash
# Hostile inputs against polvander's start-up and trebmix: each case runs in a fresh copy of a small
# capture, bounded in time; prints one table row per case: outcome (last line of output), exit code,
# peak resident memory and wall time. Usage: hostile_cases.sh <build folder> [work folder]
# The peak is measured under an address-space limit (LIMIT_MB, default 6144) so that a case that
# grows without end fails at the limit instead of taking the machine's memory.
set -u
. "$(dirname "$0")/../program_usage.sh"
answer_usage 1 2 "usage: hostile_cases.sh <build folder> [work folder]
  hostile inputs against polvander's start-up and trebmix, one table row per case" "$@"
build=$(cd "$1" && pwd)
work=${2:-/tmp/hostile_cases}
polvander=$build/tracker/polvander
trebmix=$build/undistort/trebmix
seconds=${SECONDS_PER_CASE:-30}
limit_kb=$(( ${LIMIT_MB:-6144} * 1024 ))
rm -rf "$work" && mkdir -p "$work/base/video" "$work/base/bkg" "$work/base/calib" "$work/stub"
base=$work/base
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 97 -c:v libx264 -g 10 \
  -pix_fmt yuv420p "$base/video/cam1.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:s=64x48 -frames:v 1 "$base/bkg/bkg1.png"
printf '100 0 32 96\n0 100 24 72\n0 0 1 3\n' > "$base/calib/cam1.pkrc"
"$build/tools/samplebody/make_sample_body" "$base" body > /dev/null
# The seek table of the intact video, made by one ordinary start.
(cd "$base" && env -u DISPLAY timeout 60 "$polvander" . calib/cam%d.pkrc 1 1 video/cam%d.mp4 bkg/bkg%d.png \
  none.skin anim.sta > /dev/null 2>&1)
fingerprint=$(head -c 32 "$base/video/cam1.mp4.skt")
printf 'fx=30\nfy=30\ncx=32\ncy=24\nk1=0.02\nk2=0\nk3=0\nk4=0\n' > "$base/c.txt"
cp "$base/video/cam1.mp4" "$base/in.mp4"

printf '%-44s | %-70s | %4s | %9s | %7s\n' case outcome exit "peak MiB" "time s"
# run <name> <setup commands> -- <program and arguments>: in a fresh copy of the capture.
run() {
  local name=$1 setup=$2
  shift 2
  [[ "$name" =~ ${CASES:-.} ]] || return 0
  local dir=$work/case
  rm -rf "$dir" && cp -a "$base" "$dir"
  (cd "$dir" && eval "$setup")
  local start end code
  start=$(date +%s.%N)
  (cd "$dir" && ulimit -v $limit_kb && exec env -u DISPLAY PATH="${CASE_PATH:-$PATH}" /usr/bin/time -f '%M' -o "$work/time" \
    timeout -s KILL $seconds "$@" < /dev/null > "$work/out" 2>&1)
  code=$?
  end=$(date +%s.%N)
  local peak=$(tail -1 "$work/time" 2>/dev/null | grep -E '^[0-9]+$' || echo 0)
  local last=$(grep -av '^\s*$' "$work/out" | grep -av 'videoseek: ' | tail -1 | cut -c1-70 | tr -d '\r')
  local peakText=$(echo "$peak / 1024" | bc -l | xargs printf '%.1f')
  if [ $code -eq 137 ]; then
    last="HANG (killed after ${seconds} s)"
    peakText="-"
  fi
  [ -n "${CHECK:-}" ] && last="$last; $(cd "$dir" && out=$work/out && eval "$CHECK")"
  printf '%-44s | %-70s | %4s | %9s | %7.2f\n' "$name" "$last" $code "$peakText" \
    "$(echo "$end - $start" | bc -l)"
  rm -rf "$dir"
}
P() { echo "$polvander" . calib/cam%d.pkrc 1 1 video/cam%d.mp4 bkg/bkg%d.png "${1:-body.skin}" anim.sta; }

run "OBJ is a directory" 'rm body.obj && mkdir body.obj' $(P)
run "mesh name /dev/zero" 'sed -i "1s|.*|/dev/zero|" body.skin' $(P)
run "OBJ starts mtllib /dev/zero" 'sed -i "1i mtllib /dev/zero" body.obj' $(P)
run "model file -> /dev/zero" 'ln -s /dev/zero zero.skin' $(P zero.skin)
run "calibration is a FIFO" 'rm calib/cam1.pkrc && mkfifo calib/cam1.pkrc' $(P)
run "background is a FIFO" 'rm bkg/bkg1.png && mkfifo bkg/bkg1.png' $(P)
run "video is a FIFO" 'rm video/cam1.mp4 && mkfifo video/cam1.mp4' $(P)
run "seek table is a FIFO" 'rm video/cam1.mp4.skt && mkfifo video/cam1.mp4.skt' $(P none.skin)
run "model file is a FIFO" 'mkfifo fifo.skin' $(P fifo.skin)
run "OBJ is a FIFO" 'rm body.obj && mkfifo body.obj' $(P)
run "animation is a FIFO" 'mkfifo anim.sta' $(P)
run "calibration is a directory" 'rm calib/cam1.pkrc && mkdir calib/cam1.pkrc' $(P)
run "video is a directory" 'rm video/cam1.mp4 && mkdir video/cam1.mp4' $(P)
run "calibration is a symlink loop" 'rm calib/cam1.pkrc && ln -s cam1.pkrc calib/cam1.pkrc' $(P)
for count in 2000000000 10000000 1000; do
  CHECK='grep -a -m1 frameCount $out' run "seek table frame count $count" "printf '%s\n$count 1 1\n0 0 1536\n' $fingerprint > video/cam1.mp4.skt" $(P)
done
run "seek table: fingerprint line + 600 MB zeros" \
  "printf '0123456789abcdef0123456789abcdef\n' > video/cam1.mp4.skt && truncate -s 600M video/cam1.mp4.skt" $(P none.skin)
run "seek table -> /dev/zero" 'rm video/cam1.mp4.skt && ln -s /dev/zero video/cam1.mp4.skt' $(P none.skin)
run "animation 10^9 frames, sparse 160 GB" "printf '1000000000\n24\n1.0\n' > anim.sta && truncate -s 160G anim.sta" $(P)
run "OBJ of 10^7 vertices (80 MB)" \
  "awk 'BEGIN { for (i = 0; i < 10000000; ++i) print \"v 0 0 0\"; print \"f 1 2 3\" }' > big.obj && sed -i '1s|.*|big.obj|' body.skin" $(P)

frames() { echo "$1: $(ffprobe -v 0 -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "file:$1" 2>/dev/null) packets"; }
CHECK='cmp -s in.mp4 $base/in.mp4 && echo "input intact" || echo "INPUT REPLACED"' run "trebmix: output is the input" '' "$trebmix" in.mp4 c.txt in.mp4
run "trebmix: output is ./input (a link)" 'ln -s in.mp4 link.mp4' "$trebmix" in.mp4 c.txt ./link.mp4
run "trebmix: split output is the first output" '' "$trebmix" in.mp4 c.txt out.mp4 5 ./out.mp4
run "trebmix: output is the coefficient file" '' "$trebmix" in.mp4 c.txt c.txt
CHECK='frames out.mp4' run "trebmix: name subfile,,start,..,:in.mp4" \
  "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 7 -pix_fmt yuv420p 'file:subfile,,start,0,end,99999999,,:in.mp4'" \
  "$trebmix" 'subfile,,start,0,end,99999999,,:in.mp4' c.txt out.mp4
run "trebmix: input is a FIFO" 'mkfifo fifo.mp4' "$trebmix" fifo.mp4 c.txt out.mp4
run "trebmix: coefficient file is a FIFO" 'mkfifo fifo.txt' "$trebmix" in.mp4 fifo.txt out.mp4
printf '#!/bin/sh\nprintf "streams.stream.0.width=4294967616\\nstreams.stream.0.height=48\\nstreams.stream.0.r_frame_rate=\\"25/1\\"\\n"\n' \
  > "$work/stub/ffprobe"
chmod +x "$work/stub/ffprobe"
CASE_PATH="$work/stub:$PATH" run "trebmix: ffprobe width 4294967616" '' "$trebmix" in.mp4 c.txt out.mp4
rm -rf "$work"
