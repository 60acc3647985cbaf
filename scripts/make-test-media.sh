#!/usr/bin/env bash
# Encodes the stand-in player's test stream: a moving test picture with a test tone, H.264
# (constrained baseline, level 3.0) and AAC-LC, cut into fragmented-MP4 pieces a browser's Media
# Source Extensions take: init.mp4 (the tracks) and seg-NNN.m4s (about two seconds each, each
# starting on a key frame), with media.json listing them. The player frame loops the pieces.
# Usage: make-test-media.sh [DIR] (default .cache/test-media). Does nothing when DIR is complete.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${1:-.cache/test-media}
# Bumped whenever the encoding below changes, so that an old cache is made again.
VERSION=1
[ -f "$DIR/media.json" ] && grep -q "\"version\": $VERSION," "$DIR/media.json" && exit 0
command -v ffmpeg >/dev/null || { echo "make-test-media: ffmpeg is missing (scripts/setup.sh installs it)" >&2; exit 1; }

FPS=25
# 48 pictures at 25/s last 1.92 s, exactly 90 AAC frames of 1024 samples at 48 kHz: pieces that
# end on both a picture and an audio frame, so the loop neither gaps nor overlaps.
GOP=48
SEGMENTS=4
SECONDS_TOTAL=$(awk "BEGIN{print $GOP*$SEGMENTS/$FPS}")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-media.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# About 2 Mbit/s in all, as a 480p live stream: the bit rate is held constant (x264 pads with
# filler) because the test picture alone would compress to almost nothing.
ffmpeg -nostdin -hide_banner -loglevel error \
  -f lavfi -i "testsrc2=size=640x360:rate=$FPS:duration=$SECONDS_TOTAL" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$SECONDS_TOTAL" \
  -c:v libx264 -profile:v baseline -level:v 3.0 -pix_fmt yuv420p -preset veryfast \
  -g $GOP -keyint_min $GOP -sc_threshold 0 \
  -b:v 1800k -minrate 1800k -maxrate 1800k -bufsize 900k -x264-params nal-hrd=cbr \
  -c:a aac -b:a 128k -ac 2 \
  -f hls -hls_time "$(awk "BEGIN{print $GOP/$FPS}")" -hls_playlist_type vod -hls_segment_type fmp4 \
  -hls_fmp4_init_filename init.mp4 -hls_segment_filename "$tmp/seg-%03d.m4s" "$tmp/index.m3u8"

mkdir -p "$DIR"
rm -f "$DIR"/seg-*.m4s "$DIR/media.json"
cp "$tmp/init.mp4" "$tmp"/seg-*.m4s "$DIR/"
# media.json last: its presence says the rest is there.
{
  printf '{\n  "version": %s,\n  "codecs": "avc1.42E01E,mp4a.40.2",\n  "width": 640,\n  "height": 360,\n' "$VERSION"
  printf '  "segments": [\n'
  awk -F'[:,]' '/^#EXTINF/{d=$2} /^seg-/{printf "%s    {\"file\": \"%s\", \"seconds\": %s}", sep, $0, d; sep=",\n"} END{print ""}' "$tmp/index.m3u8"
  printf '  ]\n}\n'
} >"$DIR/media.json.part"
mv "$DIR/media.json.part" "$DIR/media.json"
