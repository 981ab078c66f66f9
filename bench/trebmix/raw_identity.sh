#!/usr/bin/env bash
# Compares the raw encoder input (the bytes trebmix writes to each encoder) of two trebmix builds over a set
# of clips and options: a stand-in `ffmpeg` first on PATH hands decoding to the real ffmpeg and saves what
# an encoder would get to <output>.raw. Usage: raw_identity.sh TREBMIX_A TREBMIX_B [work folder]
set -euo pipefail
. "$(dirname "$0")/../program_usage.sh"
answer_usage 2 3 "usage: raw_identity.sh TREBMIX_A TREBMIX_B [work folder]
  compares the raw encoder input of two trebmix builds over a set of clips and options" "$@"
a=$(realpath "$1") b=$(realpath "$2")  # the runs change into their work folder
work=${3:-$(mktemp -d)}
mkdir -p "$work/bin" "$work/clips"
real=$(command -v ffmpeg)
cat > "$work/bin/ffmpeg" <<STUB
#!/usr/bin/env bash
# An encoder reads raw frames from standard input ("-i -"); everything else is the real ffmpeg.
prev=""
for arg in "\$@"; do
  if [ "\$prev" = "-i" ] && [ "\$arg" = "-" ]; then
    eval "out=\\\${\$#}"
    out=\${out#file:}  # trebmix names its output with the file protocol's prefix
    # trebmix encodes into a temporary .NAME.tmpXXXXXXXX[.EXT] beside NAME: the raw frames go to NAME.raw,
    # so that both builds' runs name them alike.
    name=\${out##*/}
    name=\${name#.}
    exec cat > "\${out%/*}/\${name%.tmp*}.raw"
  fi
  prev=\$arg
done
exec "$real" "\$@"
STUB
chmod +x "$work/bin/ffmpeg"

clip() {  # name size frames
  [ -f "$work/clips/$1.mp4" ] || "$real" -v error -f lavfi -i "testsrc2=size=$2:rate=25" -frames:v "$3" \
    -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuvj420p -y "$work/clips/$1.mp4"
}
clip small 160x120 8
clip odd 161x121 8
clip vga 640x480 30
clip hd 1920x1080 6
printf 'fx=100\nfy=100\ncx=79.5\ncy=59.5\nk1=-0.02\nk2=0.003\nk3=0\nk4=0\n' > "$work/small.txt"
printf 'fx=101\nfy=99\ncx=80\ncy=60.25\nk1=0.01\nk2=-0.002\nk3=0.0004\nk4=0\n' > "$work/odd.txt"
printf 'fx=380\nfy=380\ncx=319.5\ncy=239.5\nk1=-0.01\nk2=0.001\nk3=0\nk4=0\n' > "$work/vga.txt"
printf 'fx=1100\nfy=1100\ncx=959.5\ncy=539.5\nk1=-0.01\nk2=0.001\nk3=0\nk4=0\n' > "$work/hd.txt"

cases=(
  "small|"
  "small|-crop 60"
  "small|-skip 3"
  "odd|"
  "odd|-crop 37"
  "vga|-skip 2 -crop 80|5 @b 12 @c"
  "vga|-crop 100|7"
  "vga|-skip 40"
  "hd|"
  "hd|-crop 60"
)
fail=0
for c in "${cases[@]}"; do
  IFS='|' read -r name opts splits <<< "$c"
  for which in a b; do
    bin=${!which}
    d="$work/run"  # the same paths for both, so that their messages compare too
    rm -rf "$d" "$work/out_$which" && mkdir -p "$d"
    s=${splits//@/$d/}
    # shellcheck disable=SC2086
    (cd "$d" && PATH="$work/bin:$PATH" "$bin" "$work/clips/$name.mp4" "$work/$name.txt" $opts "$d/a.mp4" $s \
      > "$d/stdout.txt" 2>/dev/null; echo "exit $?" >> "$d/stdout.txt")
    mv "$d" "$work/out_$which"
  done
  if diff -r -q "$work/out_a" "$work/out_b" > /dev/null; then
    bytes=$(cat "$work"/out_a/*.raw 2>/dev/null | wc -c)
    echo "same   $name [$opts] [$splits]: $(ls "$work/out_a" | grep -c raw) raw files, $bytes bytes, $(tail -1 "$work/out_a/stdout.txt")"
  else
    echo "DIFFER $name [$opts] [$splits]"
    diff -r -q "$work/out_a" "$work/out_b" || true
    fail=1
  fi
done
exit $fail
