#!/bin/bash
# render every icon at 96px in purple on white, plus 24px versions, into a labelled montage
D=/work/main/app/assets/icons; T=/tmp/artgen/r; mkdir -p $T; rm -f $T/*
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime-root
for f in $D/*.svg; do n=$(basename $f .svg)
  /tmp/svgtool/b/svgrender $f $T/$n.png 96 96 white '#673AB7' 2>/dev/null || echo FAIL $n
  /tmp/svgtool/b/svgrender $f $T/${n}_s.png 24 24 white '#000000' 2>/dev/null
  convert $T/$n.png \( $T/${n}_s.png -gravity center -background white -extent 40x96 \) +append $T/$n.png
done
montage -label '%t' $(ls $T/*.png | grep -v _s.png) -tile 6x -geometry +8+8 -pointsize 14 -font DejaVu-Sans $1
