#!/usr/bin/env bash
# Builds the phonetic font files of the page: the three Charis SIL faces (Debian package
# fonts-sil-charis) cut down to the characters a transcription line shows, as WOFF2, plus
# the fonts' licence. Output: build/fonts/ (git-ignored), served under /fonts/.
#
# Run again and again: a file is rebuilt only when it is missing or older than its
# source font or this script.
#
#   bash tools/build-fonts.sh            (make fonts)
#   CHARIS_DIR=/other/folder bash tools/build-fonts.sh
set -euo pipefail
cd "$(dirname "$0")/.."

OUT_DIR=build/fonts
CHARIS_DIR=${CHARIS_DIR:-/usr/share/fonts/truetype/charis}
LICENCE_SRC=${CHARIS_LICENCE:-/usr/share/doc/fonts-sil-charis/copyright}
SCRIPT=tools/build-fonts.sh

# Served file name -> source font file.
FACES=(
  "CharisSIL-400.woff2:CharisSIL-Regular.ttf"
  "CharisSIL-400-italic.woff2:CharisSIL-Italic.ttf"
  "CharisSIL-700.woff2:CharisSIL-Bold.ttf"
)

# What a phonetic line shows: Latin letters and punctuation, the IPA letters, the
# stress, length and tone marks, combining diacritics, the Greek letters used as IPA
# symbols (β θ λ φ χ), the phonetic extensions, the labiodental flap, general
# punctuation, and the symbols of the standard Latin web-font range. web/styles/tokens.css
# declares the same set as the faces' unicode-range.
UNICODES=(
  U+0000-024F            # Basic Latin, Latin-1, Latin Extended-A and -B
  U+0250-02AF            # IPA Extensions
  U+02B0-02FF            # Spacing Modifier Letters (ˈ ˌ ː ʰ ...)
  U+0300-036F            # Combining Diacritical Marks
  U+03B2,U+03B8,U+03BB,U+03C6,U+03C7
  U+1D00-1DBF            # Phonetic Extensions and their Supplement
  U+2C71                 # ⱱ
  U+2000-206F            # General Punctuation
  U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD
)

# The Debian interpreter carries python3-fonttools and python3-brotli; another python3
# earlier on PATH (a version manager's) usually does not.
PYTHON=${PYTHON:-}
if [ -z "$PYTHON" ]; then
  for p in /usr/bin/python3 python3; do
    if command -v "$p" >/dev/null 2>&1 && "$p" -c 'import fontTools.subset, brotli' 2>/dev/null; then
      PYTHON=$p
      break
    fi
  done
fi
if [ -z "$PYTHON" ]; then
  echo "[fonts] no python3 with fontTools and brotli: install python3-fonttools python3-brotli (make deps)" >&2
  exit 1
fi

# True when $1 is missing or older than any of the other arguments.
stale() {
  local out=$1; shift
  [ -f "$out" ] || return 0
  local src
  for src in "$@"; do [ "$src" -nt "$out" ] && return 0; done
  return 1
}

mkdir -p "$OUT_DIR"
unicodes=$(IFS=,; echo "${UNICODES[*]}")

for face in "${FACES[@]}"; do
  name=${face%%:*}
  src=$CHARIS_DIR/${face#*:}
  out=$OUT_DIR/$name
  if [ ! -f "$src" ]; then
    echo "[fonts] $src not found: install fonts-sil-charis (make deps) or set CHARIS_DIR" >&2
    exit 1
  fi
  stale "$out" "$src" "$SCRIPT" || continue
  echo "[fonts] $out from $src"
  # All layout features stay (Charis's letter variants and mark placement); Silt, a
  # table of the font's own tools that browsers never read, goes.
  # Written beside the target and renamed, so a failed run never leaves a half file.
  "$PYTHON" -m fontTools.subset "$src" \
    --unicodes="$unicodes" \
    --flavor=woff2 \
    --layout-features='*' \
    --drop-tables+=Silt \
    --output-file="$out.tmp"
  mv -f "$out.tmp" "$out"
done

licence=$OUT_DIR/LICENSE-CharisSIL.txt
if [ ! -f "$LICENCE_SRC" ]; then
  echo "[fonts] $LICENCE_SRC not found: install fonts-sil-charis (make deps) or set CHARIS_LICENCE" >&2
  exit 1
fi
if stale "$licence" "$LICENCE_SRC" "$SCRIPT"; then
  cp "$LICENCE_SRC" "$licence.tmp"
  mv -f "$licence.tmp" "$licence"
fi
