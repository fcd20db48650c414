#!/bin/bash
# sample donation QR picture: real QR code (own encoder) on a white card
set -e
cd /tmp/artgen
python3 qr.py "Vellmoor Parish donation sample" qr.pgm 12 >/dev/null
convert qr.pgm -fill '#2E1A5C' -opaque black qr_col.png
convert -size 600x600 xc:'#F3ECFA' \
  -fill white -stroke '#D9C8EC' -strokewidth 3 -draw "roundrectangle 40,14 560,586 28,28" \
  qr_col.png -geometry +78+22 -composite \
  -stroke none -fill '#673AB7' -font DejaVu-Sans-Bold -pointsize 26 -gravity north -annotate +0+478 'SAMPLE DONATION CODE' \
  -fill '#8A6BB0' -font DejaVu-Sans -pointsize 18 -annotate +0+518 'Vellmoor Parish' \
  -quality 85 /work/main/app/assets/sampleqr.jpg
