#!/usr/bin/env bash
# Builds the squeeze benchmark's pictures: 640 x 480 16-colour bitmaps made
# with ImageMagick from varied sources (text, gradients, photos reduced to
# 16 colours, patterns), each converted into the board's picture format as a
# screen logo is before it is compressed (153,660 bytes each).
#   bench/pictures.sh BUILD_DIR OUT_DIR
# Writes OUT_DIR/NAME.logo (and the NAME.bmp it came from). Needs convert.
set -euo pipefail
BUILD=${1:?build dir}
OUT=${2:?output dir}
LOGO=$(realpath "$BUILD/bench/modfuse-logo")
[ -x "$LOGO" ] || { echo "build first: $LOGO is missing" >&2; exit 1; }
command -v convert >/dev/null || { echo "pictures: convert (ImageMagick) is not installed" >&2; exit 1; }
mkdir -p "$OUT"
font=DejaVu-Sans
bold=DejaVu-Sans-Bold
mono=DejaVu-Sans-Mono
# 16 colours, 4 bits a pixel, uncompressed.
bmp16() { convert "$@" -colors 16 -type Palette -depth 4 -compress none "BMP3:$BMPOUT"; }
make() {
    local name=$1
    shift
    BMPOUT=$OUT/$name.bmp
    "$@"
    "$LOGO" "$OUT/$name.bmp" "$OUT/$name.logo" >/dev/null
}

text() {
    bmp16 -size 640x480 xc:black -font "$mono" -pointsize 16 -fill '#c0c0c0' \
        -annotate +20+40 'Main processor : 450MHz' -annotate +20+64 'Memory Testing :  131072K OK' \
        -annotate +20+112 'Primary Master   : DISK 0 4.3GB' -annotate +20+136 'Primary Slave    : None' \
        -annotate +20+160 'Secondary Master : CD-ROM' -fill '#ffff00' \
        -annotate +20+460 'Press DEL to enter SETUP, ESC to skip memory test'
}
banner() {
    bmp16 -size 640x480 xc:'#000080' -fill '#00a0ff' -draw 'rectangle 0,300 639,340' \
        -font "$bold" -pointsize 72 -fill white -gravity north -annotate +0+90 'Board 2000' \
        -font "$font" -pointsize 24 -fill '#ffff80' -annotate +0+220 'Energy friendly desktop' \
        -fill white -annotate +0+400 'Starting up ...'
}
gradient_dither() { bmp16 -size 640x480 gradient:'#2040c0'-black -dither FloydSteinberg; }
gradient_bands() { bmp16 -size 640x480 gradient:'#2040c0'-black +dither; }
rose() { bmp16 rose: -resize '640x480!' -dither FloydSteinberg; }
wizard() { bmp16 wizard: -resize 640x480 -background white -gravity center -extent 640x480 +dither; }
logo_centred() {
    bmp16 logo: -resize 320x240 -background black -gravity center -extent 640x480 \
        -font "$bold" -pointsize 28 -fill white -gravity south -annotate +0+30 'Welcome' +dither
}
plasma() { bmp16 -seed 7 -size 640x480 plasma:fractal -blur 0x2 +dither; }
checker() {
    bmp16 -size 640x480 pattern:checkerboard -fill '#800000' -draw 'rectangle 120,160 520,320' \
        -font "$bold" -pointsize 40 -fill white -gravity center -annotate +0+0 'CHECK' +dither
}
screenshot() {
    local src=/usr/share/emscripten/tests/screenshot.jpg
    if [ -f "$src" ]; then bmp16 "$src" -resize '640x480!' -dither FloydSteinberg; else bmp16 granite: -resize '640x480!'; fi
}

make text text
make banner banner
make gradient-dither gradient_dither
make gradient-bands gradient_bands
make rose rose
make wizard wizard
make logo-centred logo_centred
make plasma plasma
make checker checker
make screenshot screenshot
