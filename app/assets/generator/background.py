#!/usr/bin/env python3
"""Sign-in screen picture: three light stained-glass lancet windows on a pale wall (SVG source)."""
import math, random, sys
random.seed(11)
W, H = 800, 500
o = []; a = o.append
a(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">')
a('''<defs>
<linearGradient id="wall" x1="0" y1="0" x2="0" y2="1" gradientUnits="userSpaceOnUse" x2v="0">
  <stop offset="0" stop-color="#FBF8FE"/><stop offset="1" stop-color="#F1E9F8"/>
</linearGradient>
<linearGradient id="beam" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="#FFF4D8" stop-opacity="0.55"/><stop offset="1" stop-color="#FFF4D8" stop-opacity="0"/>
</linearGradient>
<linearGradient id="floor" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="#EADFF4"/><stop offset="1" stop-color="#E2D4F0"/>
</linearGradient>
</defs>''')
# the wall gradient must line up exactly with the mask drawn later, so use absolute coordinates
o[-1] = o[-1].replace('<linearGradient id="wall" x1="0" y1="0" x2="0" y2="1" gradientUnits="userSpaceOnUse" x2v="0">',
                      f'<linearGradient id="wall" x1="0" y1="0" x2="0" y2="{H}" gradientUnits="userSpaceOnUse">')
a(f'<rect width="{W}" height="{H}" fill="url(#wall)"/>')

PALETTE = ["#E6D4F3", "#D6BDEC", "#C9A6E2", "#F6E4B8", "#F9EDD0", "#FFFFFF", "#EBDDF6", "#DCC3EE", "#F3DCA6"]

def arch(x0, x1, ys, yb):
    w = x1 - x0; xc = (x0 + x1) / 2
    apex = ys - w * math.sin(math.radians(60)) * 0.8
    r = w * 0.9
    return (f"M{x0} {yb} V{ys} A{r:.1f} {r:.1f} 0 0 1 {xc:.1f} {apex:.1f} "
            f"A{r:.1f} {r:.1f} 0 0 1 {x1} {ys} V{yb} Z"), apex

windows = [(170, 270, 210, 420), (340, 460, 190, 420), (530, 630, 210, 420)]
shapes = []
for (x0, x1, ys, yb) in windows:
    d, apex = arch(x0, x1, ys, yb)
    shapes.append((d, x0, x1, ys, yb, apex))
    # light beams falling to the floor
    a(f'<path d="M{x0} {yb} L{x1} {yb} L{x1+70} {H} L{x0+10} {H} Z" fill="url(#beam)"/>')
# floor
a(f'<rect x="0" y="440" width="{W}" height="{H-440}" fill="url(#floor)" fill-opacity="0.7"/>')
for (x0, x1, ys, yb) in windows:
    a(f'<path d="M{x0+4} 440 L{x1+4} 440 L{x1+60} {H} L{x0+20} {H} Z" fill="#FFF1CF" fill-opacity="0.45"/>')

for (d, x0, x1, ys, yb, apex) in shapes:
    xc = (x0 + x1) / 2; w = x1 - x0
    # glass cells: a grid over the window's bounding box
    cols = 3 if w < 110 else 4
    rows = 7
    cw = w / cols; rh = (yb - apex) / rows
    for r in range(rows):
        for c in range(cols):
            col = random.choice(PALETTE)
            a(f'<rect x="{x0 + c*cw:.1f}" y="{apex + r*rh:.1f}" width="{cw+0.5:.1f}" height="{rh+0.5:.1f}" fill="{col}"/>')
    # diagonal accents
    for r in range(rows):
        y = apex + r * rh
        a(f'<path d="M{x0} {y+rh:.1f} L{xc:.1f} {y:.1f} L{x1} {y+rh:.1f}" fill="none" stroke="#A58BC6" stroke-width="1.4" stroke-opacity="0.4"/>')
    # medallion
    my = ys + 40 if w > 110 else ys + 30
    mr = w * 0.32
    a(f'<circle cx="{xc}" cy="{my}" r="{mr:.1f}" fill="#FBF1D6"/>')
    for k in range(8):
        ang = k * math.pi / 4 + math.pi / 8
        px, py = xc + mr * 0.55 * math.cos(ang), my + mr * 0.55 * math.sin(ang)
        a(f'<circle cx="{px:.1f}" cy="{py:.1f}" r="{mr*0.33:.1f}" fill="{"#D9BFEE" if k % 2 else "#EBD9F7"}" stroke="#A58BC6" stroke-width="1.4" stroke-opacity="0.7"/>')
    if w > 110:  # gold cross in the centre window
        a(f'<rect x="{xc-4}" y="{my-mr*0.55:.1f}" width="8" height="{mr*1.1:.1f}" rx="2" fill="#E9BE62"/>')
        a(f'<rect x="{xc-mr*0.38:.1f}" y="{my-mr*0.22:.1f}" width="{mr*0.76:.1f}" height="8" rx="2" fill="#E9BE62"/>')
    else:
        a(f'<circle cx="{xc}" cy="{my}" r="{mr*0.25:.1f}" fill="#F0CD7E"/>')
    a(f'<circle cx="{xc}" cy="{my}" r="{mr:.1f}" fill="none" stroke="#9C80C0" stroke-width="3"/>')
    # lead lines
    for c in range(1, cols):
        a(f'<line x1="{x0 + c*cw:.1f}" y1="{apex}" x2="{x0 + c*cw:.1f}" y2="{yb}" stroke="#9C80C0" stroke-width="2.2" stroke-opacity="0.8"/>')
    for r in range(1, rows):
        y = apex + r * rh
        if abs(y - my) < mr: continue
        a(f'<line x1="{x0}" y1="{y:.1f}" x2="{x1}" y2="{y:.1f}" stroke="#9C80C0" stroke-width="2.2" stroke-opacity="0.8"/>')
# wall mask: everything outside the windows is painted back with the wall gradient (acts as a clip)
mask = f"M0 0 H{W} V440 H0 Z " + " ".join(s[0] for s in shapes)
a(f'<path d="{mask}" fill="url(#wall)" fill-rule="evenodd"/>')
for (d, x0, x1, ys, yb, apex) in shapes:
    a(f'<path d="{d}" fill="none" stroke="#C7B2E0" stroke-width="10"/>')
    a(f'<path d="{d}" fill="none" stroke="#8E6FB8" stroke-width="2.5"/>')
    a(f'<rect x="{x0-16}" y="{yb}" width="{x1-x0+32}" height="12" rx="3" fill="#DCCBEC"/>')
# faint stone courses
for y in range(40, 440, 46):
    for x in range(-40 if (y // 46) % 2 else 0, W, 120):
        if any(x + 116 > x0 - 22 and x + 4 < x1 + 22 and y + 40 > apex - 12 and y < yb + 14 for (d, x0, x1, ys, yb, apex) in shapes):
            continue
        a(f'<rect x="{x+4}" y="{y}" width="112" height="40" rx="6" fill="none" stroke="#EADFF5" stroke-width="1.5"/>')
a('</svg>')
open(sys.argv[1], "w").write("\n".join(o))
