#!/usr/bin/env python3
"""Start screen picture: a small stone parish church with a bell tower at dawn (SVG source)."""
import random, sys, math
random.seed(7)
W, H = 1200, 800
o = []
a = o.append
a(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">')
a('''<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
  <stop offset="0" stop-color="#5A32A3"/><stop offset="0.38" stop-color="#8E5CC4"/>
  <stop offset="0.66" stop-color="#D9A6D6"/><stop offset="0.86" stop-color="#F8D9B0"/><stop offset="1" stop-color="#FCEBCB"/>
</linearGradient>
<radialGradient id="sun" cx="0.5" cy="0.5" r="0.5">
  <stop offset="0" stop-color="#FFF6DC" stop-opacity="1"/><stop offset="0.25" stop-color="#FBE3A8" stop-opacity="0.9"/>
  <stop offset="1" stop-color="#F6C98A" stop-opacity="0"/>
</radialGradient>
<linearGradient id="wallL" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#F3ECF9"/><stop offset="1" stop-color="#DCCDEB"/></linearGradient>
<linearGradient id="wallS" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#CDB9E3"/><stop offset="1" stop-color="#B49BD3"/></linearGradient>
<linearGradient id="glow" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#FFE9A8"/><stop offset="1" stop-color="#F2B95E"/></linearGradient>
<linearGradient id="path" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#F3DDB0"/><stop offset="1" stop-color="#E9C98E"/></linearGradient>
</defs>''')
a(f'<rect width="{W}" height="{H}" fill="url(#sky)"/>')
# stars in the upper sky
for _ in range(38):
    x, y = random.uniform(20, W - 20), random.uniform(15, 260)
    r = random.choice([1.2, 1.5, 1.8, 2.4])
    a(f'<circle cx="{x:.0f}" cy="{y:.0f}" r="{r}" fill="#FFFFFF" fill-opacity="{random.uniform(0.35, 0.8):.2f}"/>')
# crescent moon (two circles, second in sky colour approximated with a path)
a('<path d="M190 120 A46 46 0 1 0 246 178 A38 38 0 1 1 190 120 Z" fill="#FBEFD2" fill-opacity="0.92"/>')
# low sun glow behind hills
a('<circle cx="860" cy="560" r="300" fill="url(#sun)"/>')
a('<circle cx="860" cy="560" r="62" fill="#FFF3D6" fill-opacity="0.95"/>')
# soft clouds
def cloud(x, y, s, op):
    a(f'<g fill="#FFFFFF" fill-opacity="{op}">'
      f'<ellipse cx="{x}" cy="{y}" rx="{70*s:.0f}" ry="{16*s:.0f}"/>'
      f'<ellipse cx="{x-25*s:.0f}" cy="{y-10*s:.0f}" rx="{34*s:.0f}" ry="{18*s:.0f}"/>'
      f'<ellipse cx="{x+18*s:.0f}" cy="{y-16*s:.0f}" rx="{40*s:.0f}" ry="{22*s:.0f}"/></g>')
cloud(980, 250, 1.3, 0.35); cloud(330, 330, 1.0, 0.3); cloud(640, 190, 0.8, 0.22)
# hills, far to near
def hill(pts, colour):
    d = f"M0 {H} L0 {pts[0][1]} "
    for i in range(1, len(pts)):
        x0, y0 = pts[i - 1]; x1, y1 = pts[i]
        cx = (x0 + x1) / 2
        d += f"C{cx:.0f} {y0} {cx:.0f} {y1} {x1} {y1} "
    d += f"L{W} {H} Z"
    a(f'<path d="{d}" fill="{colour}"/>')
hill([(0, 520), (220, 470), (470, 515), (760, 455), (1000, 500), (1200, 470)], "#B784C9")
hill([(0, 570), (260, 530), (560, 575), (860, 525), (1200, 560)], "#9A66BE")
# trees behind church
def tree(x, base, h, w, colour):
    a(f'<rect x="{x-5}" y="{base-h*0.3:.0f}" width="10" height="{h*0.3:.0f}" fill="#4B2A86"/>')
    a(f'<ellipse cx="{x}" cy="{base-h*0.62:.0f}" rx="{w/2:.0f}" ry="{h*0.45:.0f}" fill="{colour}"/>')
def cypress(x, base, h, w, colour):
    a(f'<path d="M{x} {base-h} C{x+w*0.7:.0f} {base-h*0.6:.0f} {x+w*0.55:.0f} {base-h*0.1:.0f} {x} {base} '
      f'C{x-w*0.55:.0f} {base-h*0.1:.0f} {x-w*0.7:.0f} {base-h*0.6:.0f} {x} {base-h} Z" fill="{colour}"/>')
tree(405, 640, 190, 120, "#6F42B0"); cypress(450, 640, 200, 60, "#5A34A0")
tree(930, 640, 170, 120, "#6F42B0"); cypress(890, 640, 180, 56, "#5A34A0")
# --- church
base = 640
# bell tower
tx0, tx1 = 470, 580
a(f'<rect x="{tx0}" y="340" width="{tx1-tx0}" height="{base-340}" fill="url(#wallL)"/>')
a(f'<rect x="{tx1-26}" y="340" width="26" height="{base-340}" fill="url(#wallS)"/>')
a(f'<rect x="{tx0-8}" y="330" width="{tx1-tx0+16}" height="16" rx="3" fill="#E5D8F1"/>')
# spire and cross
a(f'<path d="M{tx0-6} 332 L525 196 L{tx1+6} 332 Z" fill="#4A2A86"/>')
a('<path d="M525 196 L586 332 L552 332 Z" fill="#3A1F70"/>')
a('<rect x="522" y="150" width="6" height="50" rx="2" fill="#F6D38A"/><rect x="510" y="164" width="30" height="6" rx="2" fill="#F6D38A"/>')
# belfry opening with bell
a('<path d="M500 430 V392 A25 25 0 0 1 550 392 V430 Z" fill="#3F2377"/>')
a('<path d="M513 420 C513 402 516 396 525 396 C534 396 537 402 537 420 L541 424 H509 Z" fill="#F2C76A"/>')
a('<circle cx="525" cy="428" r="4" fill="#F2C76A"/>')
a('<rect x="494" y="430" width="62" height="8" rx="2" fill="#CDB9E3"/>')
# clock-like round window on tower
a('<circle cx="525" cy="500" r="17" fill="url(#glow)"/><circle cx="525" cy="500" r="17" fill="none" stroke="#B49BD3" stroke-width="5"/>')
# tower slit window
a('<path d="M515 590 V565 A10 10 0 0 1 535 565 V590 Z" fill="url(#glow)"/>')
# nave (gable front)
nx0, nx1, apex = 580, 840, 400
a(f'<path d="M{nx0} {base} V495 L{(nx0+nx1)/2:.0f} {apex} L{nx1} 495 V{base} Z" fill="url(#wallL)"/>')
a(f'<path d="M{nx1-40} {base} V480 L{nx1} 495 V{base} Z" fill="url(#wallS)" fill-opacity="0.6"/>')
# roof edges
cx = (nx0 + nx1) / 2
a(f'<path d="M{nx0-14} 502 L{cx:.0f} {apex-16} L{nx1+14} 502 L{nx1+14} 486 L{cx:.0f} {apex-34} L{nx0-14} 486 Z" fill="#4A2A86"/>')
a(f'<rect x="{cx-3:.0f}" y="{apex-70}" width="6" height="40" rx="2" fill="#F6D38A"/><rect x="{cx-12:.0f}" y="{apex-60}" width="24" height="6" rx="2" fill="#F6D38A"/>')
# rose window
a(f'<circle cx="{cx:.0f}" cy="490" r="30" fill="url(#glow)"/>')
for k in range(8):
    ang = k * math.pi / 4
    a(f'<line x1="{cx:.0f}" y1="490" x2="{cx+30*math.cos(ang):.1f}" y2="{490+30*math.sin(ang):.1f}" stroke="#C29A4E" stroke-width="3"/>')
a(f'<circle cx="{cx:.0f}" cy="490" r="9" fill="#FFF3CF" stroke="#C29A4E" stroke-width="3"/>')
a(f'<circle cx="{cx:.0f}" cy="490" r="30" fill="none" stroke="#B49BD3" stroke-width="6"/>')
# side lancet windows
for wx in (630, 790):
    a(f'<path d="M{wx-14} 600 V556 A14 14 0 0 1 {wx+14} 556 V600 Z" fill="url(#glow)"/>')
    a(f'<path d="M{wx-14} 600 V556 A14 14 0 0 1 {wx+14} 556 V600 Z" fill="none" stroke="#B49BD3" stroke-width="4"/>')
    a(f'<line x1="{wx}" y1="545" x2="{wx}" y2="600" stroke="#C29A4E" stroke-width="2.5"/>')
# door with warm light
a(f'<path d="M{cx-34:.0f} {base} V582 A34 34 0 0 1 {cx+34:.0f} 582 V{base} Z" fill="#B49BD3"/>')
a(f'<path d="M{cx-26:.0f} {base} V584 A26 26 0 0 1 {cx+26:.0f} 584 V{base} Z" fill="#3F2377"/>')
a(f'<path d="M{cx-22:.0f} {base} V586 A22 22 0 0 1 {cx:.0f} 562.5 V{base} Z" fill="url(#glow)"/>')
a(f'<path d="M{cx+2:.0f} {base} V562.5 A22 22 0 0 1 {cx+22:.0f} 586 V{base} Z" fill="#5B3399"/>')
# stone blocks (subtle), kept clear of windows and the door
avoid = [(480, 360, 570, 445), (500, 475, 550, 525), (505, 545, 545, 600),
         (cx - 45, 545, cx + 45, 640), (cx - 42, 448, cx + 42, 532), (608, 530, 652, 608), (768, 530, 812, 608)]
def clear(x, y, w, h):
    return all(x + w < x0 or x > x1 or y + h < y0 or y > y1 for (x0, y0, x1, y1) in avoid)
def blocks(n, xr, yr):
    placed = 0
    while placed < n:
        w = random.choice([18, 22, 26]); x = random.uniform(*xr); y = random.uniform(*yr)
        if not clear(x, y, w, 9): continue
        a(f'<rect x="{x:.0f}" y="{y:.0f}" width="{w}" height="9" rx="3" fill="#C9B6DE" fill-opacity="0.4"/>')
        placed += 1
blocks(34, (nx0 + 8, nx1 - 70), (515, base - 16))
blocks(18, (tx0 + 6, tx1 - 50), (352, base - 16))
# foreground ground and path
a(f'<path d="M0 {H} L0 640 C300 615 520 648 720 636 C920 624 1060 618 {W} 632 L{W} {H} Z" fill="#7E4CC0"/>')
a(f'<path d="M{cx-26:.0f} 640 C{cx-40:.0f} 690 {cx-150:.0f} 730 {cx-240:.0f} {H} L{cx+40:.0f} {H} C{cx+20:.0f} 730 {cx+30:.0f} 690 {cx+26:.0f} 640 Z" fill="url(#path)"/>')
a(f'<path d="M0 {H} L0 700 C260 680 420 720 560 {H} Z" fill="#6A3DAE"/>')
a(f'<path d="M{W} {H} L{W} 690 C1000 680 860 720 780 {H} Z" fill="#6A3DAE"/>')
# bushes
for (x, y, r, c) in [(360, 648, 34, "#5B3399"), (395, 655, 26, "#6A3DAE"), (960, 646, 36, "#5B3399"), (1000, 654, 24, "#6A3DAE"), (640, 646, 18, "#6A3DAE"), (800, 646, 18, "#6A3DAE")]:
    a(f'<ellipse cx="{x}" cy="{y}" rx="{r}" ry="{r*0.65:.0f}" fill="{c}"/>')
# little fence posts along the path
for i, x in enumerate(range(80, 340, 36)):
    a(f'<rect x="{x}" y="{676 - i*2}" width="6" height="30" rx="2" fill="#4B2A86" fill-opacity="0.55"/>')
a(f'<rect x="74" y="{682}" width="270" height="5" rx="2" fill="#4B2A86" fill-opacity="0.45" transform="rotate(-1.6 74 682)"/>')
# birds
for (x, y, s) in [(700, 300, 1.0), (740, 280, 0.8), (660, 330, 0.7)]:
    a(f'<path d="M{x} {y} q{8*s:.1f} {-7*s:.1f} {16*s:.1f} 0 q{8*s:.1f} {-7*s:.1f} {16*s:.1f} 0" fill="none" stroke="#4B2A86" stroke-opacity="0.6" stroke-width="2.2" stroke-linecap="round"/>')
a('</svg>')
open(sys.argv[1], "w").write("\n".join(o))
