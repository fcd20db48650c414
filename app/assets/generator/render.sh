#!/bin/bash
# render.sh in.svg out.png w h [bg]
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime-root
exec /tmp/svgtool/b/svgrender "$@" 2>/dev/null
