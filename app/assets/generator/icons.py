#!/usr/bin/env python3
"""Generates the 24x24 single-colour icon set for the Vellmoor Parish App."""
import math, os, sys

OUT = sys.argv[1] if len(sys.argv) > 1 else "icons"
os.makedirs(OUT, exist_ok=True)

def f(v):
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s

def poly(pts):
    return "M" + " L".join(f"{f(x)} {f(y)}" for x, y in pts) + " Z"

def rrect(x, y, w, h, r=0.0):
    if r <= 0:
        return poly([(x, y), (x + w, y), (x + w, y + h), (x, y + h)])
    return (f"M{f(x + r)} {f(y)} H{f(x + w - r)} A{f(r)} {f(r)} 0 0 1 {f(x + w)} {f(y + r)} "
            f"V{f(y + h - r)} A{f(r)} {f(r)} 0 0 1 {f(x + w - r)} {f(y + h)} "
            f"H{f(x + r)} A{f(r)} {f(r)} 0 0 1 {f(x)} {f(y + h - r)} "
            f"V{f(y + r)} A{f(r)} {f(r)} 0 0 1 {f(x + r)} {f(y)} Z")

def circle(cx, cy, r):
    return (f"M{f(cx - r)} {f(cy)} A{f(r)} {f(r)} 0 1 1 {f(cx + r)} {f(cy)} "
            f"A{f(r)} {f(r)} 0 1 1 {f(cx - r)} {f(cy)} Z")

def capsule(x1, y1, x2, y2, w):
    """A line segment of width w with round ends."""
    h = w / 2
    dx, dy = x2 - x1, y2 - y1
    L = math.hypot(dx, dy)
    nx, ny = -dy / L * h, dx / L * h
    return (f"M{f(x1 + nx)} {f(y1 + ny)} L{f(x2 + nx)} {f(y2 + ny)} "
            f"A{f(h)} {f(h)} 0 0 0 {f(x2 - nx)} {f(y2 - ny)} "
            f"L{f(x1 - nx)} {f(y1 - ny)} A{f(h)} {f(h)} 0 0 0 {f(x1 + nx)} {f(y1 + ny)} Z")

def pt(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.cos(a), cy + r * math.sin(a)

def arc_band(cx, cy, rmid, w, a0, a1):
    """Band of width w along a circle from angle a0 clockwise (screen) to a1, in degrees."""
    span = (a1 - a0) % 360
    large = 1 if span > 180 else 0
    ro, ri = rmid + w / 2, rmid - w / 2
    p0o, p1o = pt(cx, cy, ro, a0), pt(cx, cy, ro, a1)
    p0i, p1i = pt(cx, cy, ri, a0), pt(cx, cy, ri, a1)
    h = w / 2
    e1, e0 = pt(cx, cy, rmid, a1), pt(cx, cy, rmid, a0)
    return (f"M{f(p0o[0])} {f(p0o[1])} A{f(ro)} {f(ro)} 0 {large} 1 {f(p1o[0])} {f(p1o[1])} "
            f"A{f(h)} {f(h)} 0 0 1 {f(p1i[0])} {f(p1i[1])} "
            f"A{f(ri)} {f(ri)} 0 {large} 0 {f(p0i[0])} {f(p0i[1])} "
            f"A{f(h)} {f(h)} 0 0 1 {f(p0o[0])} {f(p0o[1])} Z")

def ring(cx, cy, ro, ri):
    return circle(cx, cy, ro) + " " + circle(cx, cy, ri)

def inset(pts, d):
    """Offset a convex clockwise (screen) polygon inwards by d."""
    n = len(pts)
    lines = []
    for i in range(n):
        (x1, y1), (x2, y2) = pts[i], pts[(i + 1) % n]
        dx, dy = x2 - x1, y2 - y1
        L = math.hypot(dx, dy)
        nx, ny = -dy / L, dx / L  # inward normal for clockwise order in screen space
        lines.append((x1 + nx * d, y1 + ny * d, dx, dy))
    out = []
    for i in range(n):
        ax, ay, adx, ady = lines[i - 1]
        bx, by, bdx, bdy = lines[i]
        den = adx * bdy - ady * bdx
        t = ((bx - ax) * bdy - (by - ay) * bdx) / den
        out.append((ax + adx * t, ay + ady * t))
    return out

def rot(cx, cy, deg, pts):
    a = math.radians(deg)
    c, s = math.cos(a), math.sin(a)
    return [(cx + x * c - y * s, cy + x * s + y * c) for x, y in pts]

ICONS = {}

# exit: an open frame with an arrow leaving it to the right
ICONS["exit"] = [
    "M5 3 H12 V5 H5 V19 H12 V21 H5 A2 2 0 0 1 3 19 V5 A2 2 0 0 1 5 3 Z",
    capsule(9, 12, 20, 12, 2), capsule(20, 12, 15.5, 7.5, 2), capsule(20, 12, 15.5, 16.5, 2),
]

# account_circle: ring with head and shoulders
ICONS["account_circle"] = [
    ring(12, 12, 10, 8),
    circle(12, 9.6, 3.2),
    "M6.6 17.9 C8.1 15.8 10 14.8 12 14.8 S15.9 15.8 17.4 17.9 A8 8 0 0 1 6.6 17.9 Z",
]

# home: house outline with a door
ICONS["home"] = [
    "M12 3 L1.8 11.8 H4.5 V21 H10.5 V15 H13.5 V21 H19.5 V11.8 H22.2 Z "
    "M12 5.7 L17.5 10.4 V19 H15.5 V13 H8.5 V19 H6.5 V10.4 Z",
]

# heart: outlined heart
ICONS["heart"] = [
    "M12 21 L10.6 19.7 C5.4 15 2 11.9 2 8.1 C2 5 4.4 2.6 7.5 2.6 C9.2 2.6 10.9 3.4 12 4.7 "
    "C13.1 3.4 14.8 2.6 16.5 2.6 C19.6 2.6 22 5 22 8.1 C22 11.9 18.6 15 13.4 19.7 Z "
    "M12 18.3 C7.2 14 4 11.1 4 8.1 C4 6.1 5.5 4.6 7.5 4.6 C9 4.6 10.4 5.5 11.1 6.9 H12.9 "
    "C13.6 5.5 15 4.6 16.5 4.6 C18.5 4.6 20 6.1 20 8.1 C20 11.1 16.8 14 12 18.3 Z",
]

# inventory: storage box with lid and handle slot
ICONS["inventory"] = [
    rrect(2, 3, 20, 6, 1.2) + " " + rrect(4, 5, 16, 2),
    "M3 9 H5 V19 H19 V9 H21 V19.5 A1.5 1.5 0 0 1 19.5 21 H4.5 A1.5 1.5 0 0 1 3 19.5 Z",
    rrect(9, 11.2, 6, 2, 1),
]

# history: clock face drawn as an open arc with a back arrow and hands
ICONS["history"] = [
    arc_band(13, 12, 8, 2, 180, 140),
    poly([(1.2, 11.2), (6.8, 11.2), (4, 15.2)]),
    capsule(13, 7.8, 13, 12.4, 2),
    capsule(13, 12.4, 16.4, 14.4, 2),
]

# wallet: wallet body with a clasp tab on the right
ICONS["wallet"] = [
    rrect(3, 5, 18, 15, 2) + " " + poly([(5, 7), (19, 7), (19, 9), (11.5, 9), (11.5, 16), (19, 16), (19, 18), (5, 18)])
    + " " + rrect(13.5, 11, 6.5, 3),
    rrect(11.5, 9, 10.5, 7, 1.5) + " " + rrect(13.5, 11, 6.5, 3),
    circle(16.2, 12.5, 1.1),
    rrect(5, 2.5, 12, 2, 1),
]

# coin: rimmed coin with an embossed S-like mark and bar
ICONS["coin"] = [
    ring(12, 12, 10, 8),
    arc_band(12, 9.9, 2.1, 1.7, 90, 330),
    arc_band(12, 14.1, 2.1, 1.7, 270, 150),
    capsule(12, 6.2, 12, 17.8, 1.7),
]

# menu: three lines
ICONS["menu"] = [rrect(3, 5, 18, 2, 1), rrect(3, 11, 18, 2, 1), rrect(3, 17, 18, 2, 1)]

# person: large silhouette
ICONS["person"] = [
    circle(12, 7.8, 4.3),
    "M3.5 21 V19.2 C3.5 15.6 8 13.8 12 13.8 S20.5 15.6 20.5 19.2 V21 Z",
]

# add: plus
ICONS["add"] = ["M11 4.5 H13 V11 H19.5 V13 H13 V19.5 H11 V13 H4.5 V11 H11 Z"]

# edit: outlined pencil on a diagonal
L = 22.0
pen_outer = [(0, 0), (5, -2.7), (L - 1.2, -2.7), (L, -1.5), (L, 1.5), (L - 1.2, 2.7), (5, 2.7)]
pen_body = [(6.5, -1.1), (L - 5.8, -1.1), (L - 5.8, 1.1), (6.5, 1.1)]
pen_cap = [(L - 4.3, -1.1), (L - 1.6, -1.1), (L - 1.6, 1.1), (L - 4.3, 1.1)]
pen_wood = [(3.2, 0), (5.2, -1.1), (5.2, 1.1)]
tip = (3.2, 20.8)
ICONS["edit"] = [
    " ".join(poly(rot(tip[0], tip[1], -45, p)) for p in (pen_outer, pen_body, pen_cap, pen_wood)),
]

# image: framed picture with hills and sun
ICONS["image"] = [
    rrect(3, 3, 18, 18, 2) + " " + rrect(5, 5, 14, 14),
    poly([(6.5, 17), (9.8, 12.2), (12.3, 15.2), (15.2, 11.3), (18, 17)]),
    circle(9, 8.8, 1.6),
]

# broken_image: frame split by a zigzag crack
ICONS["broken_image"] = [
    "M3 12.5 V5 A2 2 0 0 1 5 3 H19 A2 2 0 0 1 21 5 V11.25 L19 12.5 L15 10 L11 12.5 L7 10 Z "
    "M5 5 V8.89 L7 7.64 L11 10.14 L15 7.64 L19 10.14 V5 Z",
    "M3 14.5 L7 12 L11 14.5 L15 12 L19 14.5 L21 13.25 V19 A2 2 0 0 1 19 21 H5 A2 2 0 0 1 3 19 Z "
    "M5 15.61 V19 H19 V16.86 L15 14.36 L11 16.86 L7 14.36 Z",
]

# back: arrow pointing left
ICONS["back"] = [capsule(5, 12, 20, 12, 2), capsule(5, 12, 11.5, 5.5, 2), capsule(5, 12, 11.5, 18.5, 2)]

# calendar: page with binding rings and day squares
days = [rrect(x, y, 2.2, 2.2, 0.4) for y in (11.8, 15.3) for x in (6.9, 10.9, 14.9)]
ICONS["calendar"] = [
    rrect(3, 4.5, 18, 16.5, 2) + " " + rrect(5, 10, 14, 9),
    capsule(8, 2.5, 8, 6, 2), capsule(16, 2.5, 16, 6, 2),
] + days

# warning: triangle with exclamation mark
tri = [(12, 2.2), (22.6, 20.8), (1.4, 20.8)]
ICONS["warning"] = [
    poly(tri) + " " + poly(inset(tri, 2)),
    capsule(12, 9.6, 12, 13.8, 2),
    circle(12, 16.8, 1.15),
]

# camera: camera body with lens
ICONS["camera"] = [
    "M4 6 H7.2 L9 4 H15 L16.8 6 H20 A2 2 0 0 1 22 8 V18 A2 2 0 0 1 20 20 H4 A2 2 0 0 1 2 18 V8 A2 2 0 0 1 4 6 Z "
    "M4 8 V18 H20 V8 H15.9 L14.1 6 H9.9 L8.1 8 Z",
    ring(12, 13, 4.2, 2.4),
]

# post_add: a written page with a plus at its open top right corner
ICONS["post_add"] = [
    "M3 7 A2 2 0 0 1 5 5 H13 V7 H5 V19 H17 V11 H19 V19 A2 2 0 0 1 17 21 H5 A2 2 0 0 1 3 19 Z",
    rrect(7, 9.2, 5, 1.6, 0.8), rrect(7, 12.2, 8, 1.6, 0.8), rrect(7, 15.2, 8, 1.6, 0.8),
    "M18 1.5 H20 V4 H22.5 V6 H20 V8.5 H18 V6 H15.5 V4 H18 Z",
]

# settings: a gear of eight teeth around a round hole
def gear(cx, cy, tip, root, teeth):
    pts = []
    for i in range(teeth):
        a = i * 360 / teeth - 90
        pts += [pt(cx, cy, root, a - 16), pt(cx, cy, tip, a - 9), pt(cx, cy, tip, a + 9), pt(cx, cy, root, a + 16)]
    return pts

ICONS["settings"] = [poly(gear(12, 12, 10.4, 7.6, 8)) + " " + circle(12, 12, 3.2)]

TEMPLATE = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">\n'
            '{body}</svg>\n')

for name, paths in ICONS.items():
    body = "".join(f'  <path fill="#000000" fill-rule="evenodd" d="{d}"/>\n' for d in paths)
    with open(os.path.join(OUT, name + ".svg"), "w") as fh:
        fh.write(TEMPLATE.format(body=body))
print(len(ICONS), "icons written to", OUT)
