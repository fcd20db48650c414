#!/usr/bin/env python3
"""Sign-up picture: an open church door with two people greeting (SVG source, transparent)."""
import sys
W = H = 400
o = []; a = o.append
a(f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">')
a('''<defs>
<linearGradient id="light" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#FFF6DD"/><stop offset="1" stop-color="#F5C978"/></linearGradient>
<linearGradient id="spill" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#F7D58E" stop-opacity="0.85"/><stop offset="1" stop-color="#F7D58E" stop-opacity="0"/></linearGradient>
<linearGradient id="bg" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#F4ECFB"/><stop offset="1" stop-color="#E7D9F5"/></linearGradient>
</defs>''')
a('<circle cx="200" cy="200" r="186" fill="url(#bg)"/>')
# ground
a('<path d="M56.2 318 Q200 298 343.8 318 A186 186 0 0 1 56.2 318 Z" fill="#DCC8F0"/>')
# wall section around the door
a('<path d="M110 318 V150 A90 90 0 0 1 290 150 V318 Z" fill="#FFFFFF"/>')
a('<path d="M110 318 V150 A90 90 0 0 1 290 150 V318 Z" fill="none" stroke="#E2D3F2" stroke-width="4"/>')
# door frame and lit opening
a('<path d="M132 318 V160 A68 68 0 0 1 268 160 V318 Z" fill="#673AB7"/>')
a('<path d="M146 318 V162 A54 54 0 0 1 254 162 V318 Z" fill="url(#light)"/>')
# keystone and small cross above
a('<rect x="197" y="52" width="6" height="28" rx="2" fill="#E9B949"/><rect x="189" y="60" width="22" height="6" rx="2" fill="#E9B949"/>')
# open door leaf swinging outwards on the left hinge
a('<path d="M146 318 V168 C140 150 120 140 98 138 V336 Z" fill="#A866CA"/>')
a('<path d="M146 318 V168 C140 150 120 140 98 138 V336 Z" fill="none" stroke="#8B4FB3" stroke-width="3" stroke-linejoin="round"/>')
a('<path d="M134 190 L110 178 V236 L134 242 Z M134 262 L110 258 V314 L134 314 Z" fill="#9453BD"/>')
a('<circle cx="106" cy="250" r="4" fill="#E9B949"/>')
# light spilling onto the ground
a('<path d="M146 318 H254 L300 372 H110 Z" fill="url(#spill)"/>')

def person(x, feet, s, body, skin, wave, arm_dir=1, hair="#3B1F6E"):
    y0 = feet - 118 * s
    hx = x
    # legs
    for dx in (-9, 9):
        a(f'<line x1="{x+dx*s:.1f}" y1="{feet-52*s:.1f}" x2="{x+dx*1.1*s:.1f}" y2="{feet-6*s:.1f}" stroke="#3B1F6E" stroke-width="{14*s:.1f}" stroke-linecap="round"/>')
    # arms
    if wave:
        a(f'<line x1="{x+arm_dir*20*s:.1f}" y1="{y0+14*s:.1f}" x2="{x+arm_dir*44*s:.1f}" y2="{y0-26*s:.1f}" stroke="{body}" stroke-width="{12*s:.1f}" stroke-linecap="round"/>')
        a(f'<circle cx="{x+arm_dir*46*s:.1f}" cy="{y0-32*s:.1f}" r="{7.5*s:.1f}" fill="{skin}"/>')
    else:
        a(f'<line x1="{x+arm_dir*20*s:.1f}" y1="{y0+14*s:.1f}" x2="{x+arm_dir*30*s:.1f}" y2="{y0+58*s:.1f}" stroke="{body}" stroke-width="{12*s:.1f}" stroke-linecap="round"/>')
    a(f'<line x1="{x-arm_dir*20*s:.1f}" y1="{y0+14*s:.1f}" x2="{x-arm_dir*27*s:.1f}" y2="{y0+60*s:.1f}" stroke="{body}" stroke-width="{12*s:.1f}" stroke-linecap="round"/>')
    # torso
    a(f'<path d="M{x-23*s:.1f} {y0+14*s:.1f} Q{x-23*s:.1f} {y0:.1f} {x-9*s:.1f} {y0:.1f} H{x+9*s:.1f} '
      f'Q{x+23*s:.1f} {y0:.1f} {x+23*s:.1f} {y0+14*s:.1f} L{x+21*s:.1f} {feet-46*s:.1f} H{x-21*s:.1f} Z" fill="{body}"/>')
    # head
    hy, r = y0 - 19 * s, 15 * s
    a(f'<circle cx="{hx:.1f}" cy="{hy:.1f}" r="{r:.1f}" fill="{skin}"/>')
    a(f'<path d="M{hx-r-1:.1f} {hy+1:.1f} A{r+1:.1f} {r+1:.1f} 0 0 1 {hx+r+1:.1f} {hy+1:.1f} '
      f'C{hx+r*0.4:.1f} {hy-r*0.55:.1f} {hx-r*0.4:.1f} {hy-r*0.35:.1f} {hx-r-1:.1f} {hy+1:.1f} Z" fill="{hair}"/>')

# host standing in the doorway, waving
person(206, 312, 1.0, "#4A2A86", "#F3D7B6", True, arm_dir=-1)
# visitor arriving from the right, waving back
person(316, 338, 0.92, "#A866CA", "#E8BF96", True, arm_dir=-1, hair="#C98A3C")
# hair details
# heart and sparkles
a('<path d="M262 96 C262 86 276 84 280 94 C284 84 298 86 298 96 C298 108 284 114 280 122 C276 114 262 108 262 96 Z" fill="#E9B949"/>')
def sparkle(x, y, r, c):
    a(f'<path d="M{x} {y-r} Q{x+r*0.18:.1f} {y-r*0.18:.1f} {x+r} {y} Q{x+r*0.18:.1f} {y+r*0.18:.1f} {x} {y+r} '
      f'Q{x-r*0.18:.1f} {y+r*0.18:.1f} {x-r} {y} Q{x-r*0.18:.1f} {y-r*0.18:.1f} {x} {y-r} Z" fill="{c}"/>')
sparkle(96, 92, 12, "#F0C75E"); sparkle(318, 134, 9, "#A866CA"); sparkle(72, 170, 7, "#A866CA"); sparkle(338, 84, 6, "#F0C75E")
# small plant pots beside the door
for (px, sc) in ((78, 1.0),):
    a(f'<path d="M{px-14} 316 H{px+14} L{px+10} 340 H{px-10} Z" fill="#673AB7"/>')
    a(f'<ellipse cx="{px-8}" cy="300" rx="9" ry="16" fill="#8E5CC4" transform="rotate(-20 {px-8} 300)"/>')
    a(f'<ellipse cx="{px+8}" cy="298" rx="9" ry="18" fill="#A866CA" transform="rotate(18 {px+8} 298)"/>')
a('</svg>')
open(sys.argv[1], "w").write("\n".join(o))
