#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes cmyk.jpg, the one test photo Qt cannot write itself: a 16 x 8 CMYK JPEG, red on the
# left half and blue on the right. Needs ImageMagick; run once, the result is committed.
set -eu
cd "$(dirname "$0")"
convert -size 8x8 xc:'#ff0000' -size 8x8 xc:'#0000ff' +append \
        -colorspace CMYK -strip -quality 95 -sampling-factor 1x1 cmyk.jpg
