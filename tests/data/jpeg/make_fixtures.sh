#!/usr/bin/env bash
# Writes the JPEG fixtures of this folder with libjpeg-turbo's own tools
# (Debian's libjpeg-turbo-progs): a pattern made by Python as a PPM, encoded
# by cjpeg as a baseline and a progressive stream, and for each damaged form
# listed in cases.txt ("<file> cut <length>" or "<file> flip <offset> <mask>")
# the exit status of djpeg reading it (0 clean, 1 error, 2 warning) in
# verdicts.txt. Run again after changing a case; the output is deterministic.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 - "$scratch/pattern.ppm" <<'PY'
import sys
w, h = 64, 48
pixels = bytearray()
for y in range(h):
    for x in range(w):
        pixels += bytes([(x * 5 + y * y) & 255, (y * 7 ^ x * 3) & 255, (x * y * 3) & 255])
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + pixels)
PY
cjpeg -quality 90 -outfile "$here/baseline.jpg" "$scratch/pattern.ppm"
cjpeg -quality 90 -progressive -outfile "$here/progressive.jpg" "$scratch/pattern.ppm"

: > "$here/verdicts.txt"
while read -r file kind a b; do
  [ -z "$file" ] || [ "${file:0:1}" = "#" ] && continue
  python3 - "$here/$file" "$scratch/damaged.jpg" "$kind" "$a" "${b:-0}" <<'PY'
import sys
source, target, kind, a, b = sys.argv[1:]
data = bytearray(open(source, "rb").read())
if kind == "cut":
    data = data[: int(a)]
elif kind == "flip":
    data[int(a)] ^= int(b, 0)
open(target, "wb").write(data)
PY
  status=0
  djpeg -outfile /dev/null "$scratch/damaged.jpg" 2>/dev/null || status=$?
  echo "$file $kind $a ${b:-} $status" | tr -s ' ' >> "$here/verdicts.txt"
done < "$here/cases.txt"
