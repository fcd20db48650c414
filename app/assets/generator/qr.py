#!/usr/bin/env python3
"""Minimal QR code encoder (version 3, error correction M, byte mode) writing a PGM image."""
import sys

TEXT = sys.argv[1].encode("utf-8")
OUT = sys.argv[2]
SCALE = int(sys.argv[3]) if len(sys.argv) > 3 else 16
QUIET = 4
VER, SIZE = 3, 29
DATA_CW, EC_CW = 44, 26  # version 3-M: one block of 44 data + 26 error correction codewords
assert len(TEXT) <= 42

# --- data codewords
bits = "0100" + format(len(TEXT), "08b") + "".join(format(b, "08b") for b in TEXT)
bits += "0" * min(4, DATA_CW * 8 - len(bits))
bits += "0" * (-len(bits) % 8)
data = [int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)]
pad = [0xEC, 0x11]
while len(data) < DATA_CW:
    data.append(pad[(len(data) - len(bits) // 8) % 2])

# --- Reed-Solomon over GF(256), primitive polynomial 0x11D
EXP, LOG = [0] * 512, [0] * 256
x = 1
for i in range(255):
    EXP[i] = x
    LOG[x] = i
    x <<= 1
    if x & 0x100:
        x ^= 0x11D
for i in range(255, 512):
    EXP[i] = EXP[i - 255]

def gmul(a, b):
    return 0 if a == 0 or b == 0 else EXP[LOG[a] + LOG[b]]

gen = [1]
for i in range(EC_CW):
    nxt = [0] * (len(gen) + 1)
    for j, c in enumerate(gen):
        nxt[j] ^= c
        nxt[j + 1] ^= gmul(c, EXP[i])
    gen = nxt
rem = data + [0] * EC_CW
for i in range(DATA_CW):
    coef = rem[i]
    if coef:
        for j in range(len(gen)):
            rem[i + j] ^= gmul(gen[j], coef)
codewords = data + rem[DATA_CW:]

# --- matrix with function patterns
M = [[None] * SIZE for _ in range(SIZE)]

def put(r, c, v):
    M[r][c] = v

for (r0, c0) in ((0, 0), (0, SIZE - 7), (SIZE - 7, 0)):
    for r in range(-1, 8):
        for c in range(-1, 8):
            rr, cc = r0 + r, c0 + c
            if 0 <= rr < SIZE and 0 <= cc < SIZE:
                inside = 0 <= r <= 6 and 0 <= c <= 6
                dark = inside and (r in (0, 6) or c in (0, 6) or (2 <= r <= 4 and 2 <= c <= 4))
                put(rr, cc, 1 if dark else 0)
for i in range(8, SIZE - 8):
    put(6, i, 1 - i % 2)
    put(i, 6, 1 - i % 2)
for r in range(-2, 3):  # alignment pattern centred at (22, 22)
    for c in range(-2, 3):
        put(22 + r, 22 + c, 1 if max(abs(r), abs(c)) != 1 else 0)
put(4 * VER + 9, 8, 1)  # dark module
FORMAT_CELLS = [[(8, i) for i in (0, 1, 2, 3, 4, 5, 7, 8)] + [(i, 8) for i in (7, 5, 4, 3, 2, 1, 0)],
                [(SIZE - 1 - i, 8) for i in range(7)] + [(8, SIZE - 8 + i) for i in range(8)]]
for cells in FORMAT_CELLS:
    for (r, c) in cells:
        if M[r][c] is None:
            M[r][c] = 0
reserved = [[M[r][c] is not None for c in range(SIZE)] for r in range(SIZE)]

# --- data placement
stream = "".join(format(b, "08b") for b in codewords)
idx, col, upward = 0, SIZE - 1, True
while col > 0:
    if col == 6:
        col -= 1
    rows = range(SIZE - 1, -1, -1) if upward else range(SIZE)
    for r in rows:
        for c in (col, col - 1):
            if not reserved[r][c]:
                M[r][c] = int(stream[idx]) if idx < len(stream) else 0
                idx += 1
    col -= 2
    upward = not upward

MASKS = [lambda r, c: (r + c) % 2 == 0, lambda r, c: r % 2 == 0, lambda r, c: c % 3 == 0,
         lambda r, c: (r + c) % 3 == 0, lambda r, c: (r // 2 + c // 3) % 2 == 0,
         lambda r, c: (r * c) % 2 + (r * c) % 3 == 0, lambda r, c: ((r * c) % 2 + (r * c) % 3) % 2 == 0,
         lambda r, c: ((r + c) % 2 + (r * c) % 3) % 2 == 0]

def format_bits(mask):
    v = (0b00 << 3) | mask  # EC level M = 00
    g = v << 10
    for i in range(14, 9, -1):
        if g & (1 << i):
            g ^= 0b10100110111 << (i - 10)
    return ((v << 10) | g) ^ 0b101010000010010

def build(mask):
    m = [row[:] for row in M]
    for r in range(SIZE):
        for c in range(SIZE):
            if not reserved[r][c] and MASKS[mask](r, c):
                m[r][c] ^= 1
    fb = format_bits(mask)
    for cells in FORMAT_CELLS:
        for i, (r, c) in enumerate(cells):
            m[r][c] = (fb >> (14 - i)) & 1
    return m

def penalty(m):
    p = 0
    for grid in (m, [list(x) for x in zip(*m)]):
        for row in grid:
            run = 1
            for i in range(1, SIZE):
                if row[i] == row[i - 1]:
                    run += 1
                else:
                    p += run - 2 if run >= 5 else 0
                    run = 1
            p += run - 2 if run >= 5 else 0
            s = "".join(map(str, row))
            p += 40 * (s.count("10111010000") + s.count("00001011101"))
    for r in range(SIZE - 1):
        for c in range(SIZE - 1):
            if m[r][c] == m[r + 1][c] == m[r][c + 1] == m[r + 1][c + 1]:
                p += 3
    dark = sum(map(sum, m)) * 100 // (SIZE * SIZE)
    p += abs(dark - 50) // 5 * 10
    return p

best = min(range(8), key=lambda k: penalty(build(k)))
final = build(best)

n = (SIZE + 2 * QUIET) * SCALE
with open(OUT, "w") as fh:
    fh.write(f"P2\n{n} {n}\n255\n")
    for y in range(n):
        r = y // SCALE - QUIET
        row = []
        for xx in range(n):
            c = xx // SCALE - QUIET
            dark = 0 <= r < SIZE and 0 <= c < SIZE and final[r][c]
            row.append("0" if dark else "255")
        fh.write(" ".join(row) + "\n")
print("mask", best, "size", n)
