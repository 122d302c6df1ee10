#!/usr/bin/env python3
"""Draws wipeguard's two pictures: the splash bitmap and the program icon.

    python3 res/make_pictures.py           write res/splash.bmp and res/wipeguard.ico
    python3 res/make_pictures.py --check   exit 1 unless both files are exactly what
                                           this script draws and their headers hold

Only the standard library is used (no imaging package is available), so the
drawing is done here: every shape is a polygon, filled under the nonzero
winding rule by a scanline rasterizer that takes 16 sub-scanlines per pixel and
exact horizontal coverage, which gives clean anti-aliased edges.  Letters are
built from round-capped strokes, so the wordmark needs no font.

The output is the same bytes on every run: the drawing depends on nothing but
the constants below, and colours are rounded once, at the end.
"""

import math
import os
import struct
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
SPLASH_PATH = os.path.join(HERE, "splash.bmp")
ICON_PATH = os.path.join(HERE, "wipeguard.ico")

SPLASH_W, SPLASH_H = 1024, 768
SPLASH_ROW = SPLASH_W * 3                    # 3072: already a multiple of 4
SPLASH_PIXELS = SPLASH_ROW * SPLASH_H        # 2359296
SPLASH_SIZE_IMAGE = SPLASH_PIXELS + 2        # counts the two zero bytes that follow the pixels
SPLASH_DIB = 40 + SPLASH_SIZE_IMAGE          # 2359338: what windres keeps
SPLASH_FILE = 14 + SPLASH_DIB                # 2359352
PELS_PER_METER = 11811                       # 300 dpi

ICON_SIDE = 32
ICON_XOR = ICON_SIDE * ICON_SIDE * 4         # 4096
ICON_AND = ICON_SIDE * 4                     # 128: 32 rows of 32 bits
ICON_SIZE_IMAGE = ICON_XOR + ICON_AND        # 4224, stated rather than left 0
ICON_IMAGE = 40 + ICON_SIZE_IMAGE            # 4264
ICON_FILE = 6 + 16 + ICON_IMAGE              # 4286

BACKGROUND = (237, 237, 237)   # one step lighter than the program's field
SHIELD_TOP = (40, 104, 196)    # calm blue at the top left of the shield ...
SHIELD_BOTTOM = (20, 160, 158) # ... turning teal towards the point
WIPE_WHITE = (255, 255, 255)
INK = (41, 55, 72)             # the word: a dark slate, softer than black
TAG_INK = (112, 124, 139)      # the small line under it

SUBSAMPLES = 16                # sub-scanlines per pixel row


# ---------------------------------------------------------------- rasterizer

def signed_area(pts):
    a = 0.0
    n = len(pts)
    for i in range(n):
        x0, y0 = pts[i]
        x1, y1 = pts[(i + 1) % n]
        a += x0 * y1 - x1 * y0
    return a * 0.5


def oriented(pts, positive=True):
    """The same contour, turned so that its area has the wanted sign.

    Every solid shape is made positive, so any overlap of shapes simply adds up
    to a winding above one and the union fills; holes are made negative."""
    if (signed_area(pts) > 0) != positive:
        return pts[::-1]
    return pts


def coverage(contours, x0, y0, x1, y1):
    """Fraction of each pixel of the box [x0,x1) x [y0,y1) covered by the
    contours (nonzero rule).  Returns rows of floats, top row first."""
    w = x1 - x0
    edges = []
    for pts in contours:
        n = len(pts)
        for i in range(n):
            ax, ay = pts[i]
            bx, by = pts[(i + 1) % n]
            if ay == by:
                continue
            if ay < by:
                edges.append((ay, by, ax, (bx - ax) / (by - ay), 1))
            else:
                edges.append((by, ay, bx, (ax - bx) / (ay - by), -1))
    edges.sort()
    rows = []
    nxt = 0
    active = []
    step = 1.0 / SUBSAMPLES
    for py in range(y0, y1):
        cov = [0.0] * (w + 2)
        run = [0.0] * (w + 2)
        for k in range(SUBSAMPLES):
            sy = py + (k + 0.5) * step
            while nxt < len(edges) and edges[nxt][0] <= sy:
                active.append(edges[nxt])
                nxt += 1
            if not active:
                continue
            active = [e for e in active if e[1] > sy]
            xs = []
            for (ey0, ey1, ex, slope, d) in active:
                if ey0 <= sy:
                    xs.append((ex + (sy - ey0) * slope - x0, d))
            xs.sort()
            wind = 0
            start = 0.0
            for x, d in xs:
                before = wind
                wind += d
                if before == 0 and wind != 0:
                    start = x
                elif before != 0 and wind == 0:
                    a = start if start > 0.0 else 0.0
                    b = x if x < w else float(w)
                    if b <= a:
                        continue
                    ia = int(a)
                    ib = int(b)
                    if ia == ib:
                        cov[ia] += (b - a) * step
                    else:
                        cov[ia] += (ia + 1 - a) * step
                        run[ia + 1] += step
                        run[ib] -= step
                        cov[ib] += (b - ib) * step
        acc = 0.0
        row = [0.0] * w
        for i in range(w):
            acc += run[i]
            v = acc + cov[i]
            row[i] = 1.0 if v > 1.0 else (0.0 if v < 1e-9 else v)
        rows.append(row)
    return rows


def bounds(contours, width, height):
    xs = [p[0] for c in contours for p in c]
    ys = [p[1] for c in contours for p in c]
    return (max(0, int(math.floor(min(xs)))), max(0, int(math.floor(min(ys)))),
            min(width, int(math.ceil(max(xs))) + 1), min(height, int(math.ceil(max(ys))) + 1))


def new_canvas(width, height, rgb, alpha):
    """A float RGBA canvas (straight alpha), as a plain record of lists."""
    c = types.SimpleNamespace()
    c.w, c.h = width, height
    n = width * height
    c.r = [float(rgb[0])] * n
    c.g = [float(rgb[1])] * n
    c.b = [float(rgb[2])] * n
    c.a = [float(alpha)] * n
    return c


def paint(canvas, contours, colour):
    """Composites a filled shape over the canvas.  colour is an (r, g, b)
    triple or a function of the pixel centre returning one."""
    x0, y0, x1, y1 = bounds(contours, canvas.w, canvas.h)
    if x1 <= x0 or y1 <= y0:
        return
    rows = coverage(contours, x0, y0, x1, y1)
    flat = not callable(colour)
    for j, row in enumerate(rows):
        y = y0 + j
        base = y * canvas.w
        for i, c in enumerate(row):
            if c <= 0.0:
                continue
            x = x0 + i
            cr, cg, cb = colour if flat else colour(x + 0.5, y + 0.5)
            k = base + x
            a0 = canvas.a[k]
            a = c + a0 * (1.0 - c)
            # "over" with straight alpha; on an opaque canvas this is a plain mix
            f = c / a
            canvas.r[k] += (cr - canvas.r[k]) * f
            canvas.g[k] += (cg - canvas.g[k]) * f
            canvas.b[k] += (cb - canvas.b[k]) * f
            canvas.a[k] = a


def byte(v):
    v = int(v + 0.5)
    return 0 if v < 0 else (255 if v > 255 else v)


# ------------------------------------------------------------------ geometry

# Pixels per design unit of whatever is being built; shapes are designed in
# their own units and only the number of segments of a curve depends on the
# size they will be drawn at.
DETAIL_PX = 1.0


def arc_steps(radius, sweep):
    """Enough segments that a chord strays under 0.02 px from the arc."""
    radius *= DETAIL_PX
    if radius <= 0.03:
        return 2
    per = 2.0 * math.acos(max(-1.0, 1.0 - 0.02 / radius))
    return max(4, int(math.ceil(abs(sweep) / per)))


def circle(cx, cy, r):
    n = arc_steps(r, 2 * math.pi)
    return [(cx + r * math.cos(2 * math.pi * i / n), cy + r * math.sin(2 * math.pi * i / n))
            for i in range(n)]


def stroke(path, r, r_end=None):
    """The outline of a round-capped stroke of half-width r along a smooth
    polyline, swelling evenly to r_end if that is given.  Corners sharper
    than the curve's own bends belong in separate strokes: round caps join
    them cleanly."""
    pts = [path[0]]
    for p in path[1:]:
        if abs(p[0] - pts[-1][0]) + abs(p[1] - pts[-1][1]) > 1e-9:
            pts.append(p)
    if len(pts) == 1:
        return circle(pts[0][0], pts[0][1], r)
    n = len(pts)
    normals = []
    for i in range(n - 1):
        dx = pts[i + 1][0] - pts[i][0]
        dy = pts[i + 1][1] - pts[i][1]
        L = math.hypot(dx, dy)
        normals.append((-dy / L, dx / L))
    left, right = [], []
    along, width = [], []
    for i in range(n):
        if i == 0:
            nx, ny = normals[0]
        elif i == n - 1:
            nx, ny = normals[-1]
        else:
            ax, ay = normals[i - 1]
            bx, by = normals[i]
            mx, my = ax + bx, ay + by
            m = math.hypot(mx, my)
            mx, my = mx / m, my / m
            cosh = mx * ax + my * ay          # miter: keeps the width true at a bend
            nx, ny = mx / cosh, my / cosh
        along.append(along[-1] + math.hypot(pts[i][0] - pts[i - 1][0], pts[i][1] - pts[i - 1][1])
                     if i else 0.0)
        width.append((nx, ny))
    rs = [r if r_end is None else r + (r_end - r) * a / along[-1] for a in along]
    for i in range(n):
        nx, ny = width[i]
        left.append((pts[i][0] + rs[i] * nx, pts[i][1] + rs[i] * ny))
        right.append((pts[i][0] - rs[i] * nx, pts[i][1] - rs[i] * ny))

    def cap(centre, nrm, fwd, r):
        # half circle from +nrm through fwd to -nrm
        a0 = math.atan2(nrm[1], nrm[0])
        turn = 1.0 if (math.cos(a0 + math.pi / 2) * fwd[0] + math.sin(a0 + math.pi / 2) * fwd[1]) > 0 else -1.0
        k = arc_steps(r, math.pi)
        return [(centre[0] + r * math.cos(a0 + turn * math.pi * i / k),
                 centre[1] + r * math.sin(a0 + turn * math.pi * i / k)) for i in range(1, k)]

    ne = normals[-1]
    fe = (ne[1], -ne[0])
    ns = normals[0]
    outline = (left + cap(pts[-1], ne, fe, rs[-1]) + right[::-1]
               + cap(pts[0], (-ns[0], -ns[1]), (-ns[1], ns[0]), rs[0]))
    return oriented(outline)


def arc_path(cx, cy, R, a0, a1, sx=1.0):
    """Centre line of an arc (angles in degrees, y up), optionally widened
    horizontally by sx for letters that are a little wider than round."""
    t0, t1 = math.radians(a0), math.radians(a1)
    n = arc_steps(R * max(1.0, sx) * 2, t1 - t0)   # finer than needed: offsets amplify chords
    return [(cx + sx * R * math.cos(t0 + (t1 - t0) * i / n), cy + R * math.sin(t0 + (t1 - t0) * i / n))
            for i in range(n + 1)]


def ring(cx, cy, R, r, sx=1.0):
    """A closed round stroke: outer contour positive, inner one a hole."""
    def ellipse(rad_x, rad_y):
        n = arc_steps(max(rad_x, rad_y), 2 * math.pi)
        return [(cx + rad_x * math.cos(2 * math.pi * i / n), cy + rad_y * math.sin(2 * math.pi * i / n))
                for i in range(n)]
    return [oriented(ellipse(sx * R + r, R + r)), oriented(ellipse(sx * R - r, R - r), False)]


def bezier(p0, p1, p2, p3, n):
    out = []
    for i in range(n + 1):
        t = i / n
        u = 1 - t
        out.append((u * u * u * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t * t * t * p3[0],
                    u * u * u * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t * t * t * p3[1]))
    return out


def transform(contour, ox, oy, s):
    """Design units (y up) to pixels (y down), scale s, origin at (ox, oy)."""
    return [(ox + x * s, oy - y * s) for (x, y) in contour]


# --------------------------------------------------------------------- mark
# The mark lives in a unit box: the shield spans x -0.5..0.5, y 0 (top) to
# SHIELD_H (point), y pointing down as on screen.

SHIELD_H = 1.18


def shield_outline():
    """A heater shield: straight top with round corners, straight sides, and
    two large arcs meeting in a softly rounded point."""
    hw = 0.5
    rc = 0.13           # top corner radius
    ys = 0.40           # where the sides start to curve in
    # each side is an arc of radius Rb tangent to the straight side at ys and
    # meeting the centre line at SHIELD_H
    # (hw - Rb)^2 + (H - ys)^2 = Rb^2  ->  Rb = (hw^2 + (H-ys)^2) / (2 hw)
    dh = SHIELD_H - ys
    Rb = (hw * hw + dh * dh) / (2 * hw)
    # soften the point with a fillet of radius rf tangent inside both arcs
    rf = 0.07
    # right arc centre C = (hw - Rb, ys); fillet centre F = (0, yf), |F - C| = Rb - rf
    cxr = hw - Rb
    yf = ys + math.sqrt((Rb - rf) ** 2 - cxr * cxr)
    # tangent point on the right arc: on the ray from C through F
    dx, dy = 0 - cxr, yf - ys
    L = math.hypot(dx, dy)
    tx, ty = cxr + Rb * dx / L, ys + Rb * dy / L
    a_end = math.atan2(ty - ys, tx - cxr)        # angle on the right arc where the fillet starts
    pts = []

    def arc(cx, cy, R, t0, t1):
        n = arc_steps(R, t1 - t0)
        for i in range(n + 1):
            t = t0 + (t1 - t0) * i / n
            pts.append((cx + R * math.cos(t), cy + R * math.sin(t)))

    # clockwise on screen, starting at the top left corner
    arc(-hw + rc, rc, rc, math.pi, 1.5 * math.pi)
    arc(hw - rc, rc, rc, 1.5 * math.pi, 2 * math.pi)
    pts.append((hw, ys))
    arc(cxr, ys, Rb, 0.0, a_end)
    fa0 = math.atan2(ty - yf, tx)
    arc(0.0, yf, rf, fa0, math.pi - fa0)
    # mirror of the right arc, walked upwards
    arc(-cxr, ys, Rb, math.pi - a_end, math.pi)
    return oriented(pts)


# The wipe: two round-ended streaks rising from lower left to upper right,
# the trace a cloth leaves on a pane; round ends echo the lettering.
SWEEPS = (
    # Bezier control points of the centre line, half-widths at the start and
    # the end, and the same for the icon, where hairlines would vanish
    (((-0.30, 0.78), (-0.16, 0.50), (0.10, 0.36), (0.32, 0.32)), 0.030, 0.068, 0.052, 0.074),
    (((-0.14, 0.94), (-0.02, 0.74), (0.16, 0.64), (0.30, 0.62)), 0.018, 0.036, 0.036, 0.048),
)


def sweep_outline(ctrl, r0, r1):
    return stroke(bezier(ctrl[0], ctrl[1], ctrl[2], ctrl[3], 96), r0, r1)


def sparkle(cx, cy, R):
    """A four-pointed glint (an astroid), the mark of a freshly wiped pane."""
    n = 96
    pts = []
    for i in range(n):
        t = 2 * math.pi * i / n
        c, s = math.cos(t), math.sin(t)
        pts.append((cx + R * c * c * c, cy + R * s * s * s))
    return oriented(pts)


def place(contour, ox, oy, s):
    return [(ox + x * s, oy + y * s) for (x, y) in contour]


def gradient(ox, oy, s):
    """Blue at the top left corner of the shield to teal at its point."""
    ax, ay = ox - 0.5 * s, oy
    bx, by = ox + 0.15 * s, oy + SHIELD_H * s
    dx, dy = bx - ax, by - ay
    dd = dx * dx + dy * dy

    def colour(x, y):
        t = ((x - ax) * dx + (y - ay) * dy) / dd
        t = 0.0 if t < 0 else (1.0 if t > 1 else t)
        return tuple(SHIELD_TOP[i] + (SHIELD_BOTTOM[i] - SHIELD_TOP[i]) * t for i in range(3))
    return colour


def paint_mark(canvas, ox, oy, s, small):
    """The shield with its wipe; (ox, oy) is the middle of the shield's top
    edge and s its width in pixels.  The small form has bolder streaks and
    no glint, which would only blur at icon size."""
    global DETAIL_PX
    DETAIL_PX = s
    paint(canvas, [place(shield_outline(), ox, oy, s)], gradient(ox, oy, s))
    for ctrl, r0, r1, icon_r0, icon_r1 in SWEEPS:
        outline = sweep_outline(ctrl, icon_r0, icon_r1) if small else sweep_outline(ctrl, r0, r1)
        paint(canvas, [place(outline, ox, oy, s)], WIPE_WHITE)
    if not small:
        paint(canvas, [place(sparkle(0.20, 0.14, 0.085), ox, oy, s)], WIPE_WHITE)
        paint(canvas, [place(sparkle(0.33, 0.21, 0.04), ox, oy, s)], WIPE_WHITE)


# ------------------------------------------------------------------ letters
# Design units: x-height 1, baseline y = 0, y up.  All strokes of a word have
# the same half-width and round ends; bowls overshoot the lines by OV as round
# letters must to look as tall as flat ones.

WORD_HALF = 0.092     # stroke 0.18 of the x-height: a confident medium-bold
TAG_HALF = 0.10       # small text wants a slightly heavier stroke
OV = 0.015
ASC = 1.42            # ascender height
DESC = -0.46          # descender depth
BW = 1.04             # bowls a touch wider than round read as circles


def glyph(ch, r):
    """Strokes (centre lines) and dots of one letter drawn with half-width r,
    with its ink extent and the kind of each side, which the spacing uses."""
    RB = (1.0 + 2 * OV - 2 * r) / 2    # centre-line radius of a bowl
    yc = 0.5
    bx = BW * RB                       # horizontal centre-line radius of a bowl
    strokes, rings, dots = [], [], []
    if ch == "w":
        wd = 1.30
        lo, hi = r, 1.0 - r
        xs = [r, 0.26 * wd, 0.5 * wd, 0.74 * wd, wd - r]
        ys = [hi, lo, hi * 0.92, lo, hi]
        for i in range(4):
            strokes.append([(xs[i], ys[i]), (xs[i + 1], ys[i + 1])])
        return strokes, rings, dots, (0.0, wd), ("diag", "diag")
    if ch == "i":
        strokes.append([(r, r), (r, 1.0 - r)])
        dots.append((r, 1.30, r * 1.12))
        return strokes, rings, dots, (0.0, 2 * r), ("stem", "stem")
    if ch == "p":
        rings.append((r + bx, yc, RB, BW))
        strokes.append([(r, DESC + r), (r, 1.0 - r)])
        return strokes, rings, dots, (0.0, r + 2 * bx + r), ("stem", "round")
    if ch == "d" or ch == "a" or ch == "g":
        cx = r + bx
        sx = cx + bx
        rings.append((cx, yc, RB, BW))
        if ch == "d":
            strokes.append([(sx, r), (sx, ASC - r)])
        elif ch == "a":
            strokes.append([(sx, r), (sx, 1.0 - r)])
        else:
            # the stem runs down into a tail that curls back to the left
            R = RB * 0.98
            ty = DESC + r + R
            strokes.append([(sx, 1.0 - r), (sx, ty)])
            strokes.append(arc_path(sx - bx * 0.98, ty, R, 0.0, -150.0, BW))
        return strokes, rings, dots, (0.0, sx + r), ("round", "stem")
    if ch == "e":
        cx = r + bx
        strokes.append([(r, yc), (cx + bx, yc)])
        strokes.append(arc_path(cx, yc, RB, 0.0, 318.0, BW))
        return strokes, rings, dots, (0.0, 2 * cx), ("round", "open")
    if ch == "o":
        cx = r + bx
        rings.append((cx, yc, RB, BW))
        return strokes, rings, dots, (0.0, 2 * cx), ("round", "round")
    if ch == "u":
        cx = r + bx
        sx = cx + bx
        strokes.append([(r, 1.0 - r), (r, yc)])
        strokes.append(arc_path(cx, yc, RB, 180.0, 360.0, BW))
        strokes.append([(sx, 1.0 - r), (sx, r)])
        return strokes, rings, dots, (0.0, sx + r), ("stem", "stem")
    if ch == "r":
        R = 0.40
        ay = 1.0 + OV - r - R
        strokes.append([(r, r), (r, 1.0 - r)])
        strokes.append([(r, ay)] + arc_path(r + R, ay, R, 180.0, 62.0)[1:])
        right = r + R + R * math.cos(math.radians(62.0)) + r
        return strokes, rings, dots, (0.0, right), ("stem", "arm")
    if ch == "t":
        strokes.append([(0.30, 1.30), (0.30, r)])
        strokes.append([(r, 1.0 - r), (0.60 - r, 1.0 - r)])
        return strokes, rings, dots, (0.0, 0.60), ("bar", "bar")
    if ch == "f":
        R = 0.30
        top = ASC * 0.98
        sx = r + 0.06
        ay = top - r - R
        strokes.append([(sx, r), (sx, ay)] + arc_path(sx + R, ay, R, 180.0, 40.0)[1:])
        strokes.append([(r, 1.0 - r), (sx + 0.30, 1.0 - r)])
        right = max(sx + R + R * math.cos(math.radians(40.0)) + r, sx + 0.30 + r)
        return strokes, rings, dots, (0.0, right), ("bar", "arm")
    if ch == "s":
        # two arcs stacked, meeting in a horizontal spine at mid-height
        R = (1.0 + 2 * OV - 2 * r) / 4
        sx = 1.18
        cx = r + sx * R
        strokes.append(arc_path(cx, 1.0 + OV - r - R, R, 25.0, 270.0, sx)
                       + arc_path(cx, r - OV + R, R, 90.0, -155.0, sx)[1:])
        return strokes, rings, dots, (0.0, 2 * cx), ("round", "round")
    raise ValueError("no letter " + ch)


SIDE_TRIM = {"stem": 0.0, "round": 0.07, "diag": 0.10, "open": 0.09, "arm": 0.14, "bar": 0.09}
PAIR_TRIM = {("r", "d"): 0.03, ("e", "g"): -0.01}


def word_shapes(text, ox, base_y, xh, gap, half):
    """Contours of a word set at x-height xh pixels, strokes of half-width
    half (in x-heights), with its left edge at ox
    and its baseline at base_y; returns (contours, width in pixels).

    Spacing is optical: the gap between inks is the basic gap less what each
    facing side's shape lets through (a bowl or a diagonal lets in more air
    than a stem), with a few pair adjustments."""
    global DETAIL_PX
    DETAIL_PX = xh
    contours = []
    x = 0.0
    prev = None
    for ch in text:
        if ch == " ":
            x += gap + 0.30
            prev = None
            continue
        strokes, rings, dots, (ink0, ink1), (lside, rside) = glyph(ch, half)
        if prev is not None:
            pch, pside = prev
            x += gap - SIDE_TRIM[pside] - SIDE_TRIM[lside] - PAIR_TRIM.get((pch, ch), 0.0)
        shift = x - ink0
        for st in strokes:
            pts = [(px + shift, py) for (px, py) in st]
            contours.append(transform(stroke(pts, half), ox, base_y, xh))
        for (cx, cy, R, sx) in rings:
            for c in ring(cx + shift, cy, R, half, sx):
                contours.append(transform(c, ox, base_y, xh))
        for (cx, cy, rad) in dots:
            contours.append(transform(circle(cx + shift, cy, rad), ox, base_y, xh))
        x = shift + ink1
        prev = (ch, rside)
    # transform() mirrors y, which flips every contour; turn them back
    fixed = []
    for c in contours:
        fixed.append(c[::-1])
    return fixed, x * xh


def word_width(text, xh, gap, half):
    return word_shapes(text, 0.0, 0.0, xh, gap, half)[1]


# ------------------------------------------------------------------ pictures

def draw_splash():
    canvas = new_canvas(SPLASH_W, SPLASH_H, BACKGROUND, 1.0)
    mark_w = 236.0
    mark_h = mark_w * SHIELD_H
    xh = 60.0                      # x-height of the word
    gap = 0.21
    word = "wipeguard"
    tag = "safe to wipe"
    tag_xh = 14.0
    tag_gap = 0.62
    # vertical stack: mark, word (ascender to descender), tagline
    space1 = 44.0
    word_top = ASC * xh
    word_bot = -DESC * xh
    space2 = 34.0
    tag_h = 1.0 * tag_xh
    total = mark_h + space1 + word_top + word_bot + space2 + tag_h
    top = (SPLASH_H - total) / 2.0 - 6.0        # a hair above centre sits better
    cx = SPLASH_W / 2.0
    paint_mark(canvas, cx, round(top), mark_w, False)
    base = round(top + mark_h + space1 + word_top)
    ww = word_width(word, xh, gap, WORD_HALF)
    shapes, _ = word_shapes(word, cx - ww / 2.0, base, xh, gap, WORD_HALF)
    paint(canvas, shapes, INK)
    tw = word_width(tag, tag_xh, tag_gap, TAG_HALF)
    tbase = round(base + word_bot + space2 + tag_h)
    tshapes, _ = word_shapes(tag, cx - tw / 2.0, tbase, tag_xh, tag_gap, TAG_HALF)
    paint(canvas, tshapes, TAG_INK)
    return canvas


def draw_icon():
    canvas = new_canvas(ICON_SIDE, ICON_SIDE, (0, 0, 0), 0.0)
    # width 26 with the top edge on a pixel boundary keeps the straight
    # sides and top crisp at this size
    paint_mark(canvas, 16.0, 1.0, 26.0, True)
    return canvas


def splash_bytes(canvas):
    out = bytearray()
    out += struct.pack("<2sIHHI", b"BM", SPLASH_FILE, 0, 0, 14 + 40)
    out += struct.pack("<IiiHHIIiiII", 40, SPLASH_W, SPLASH_H, 1, 24, 0, SPLASH_SIZE_IMAGE,
                       PELS_PER_METER, PELS_PER_METER, 0, 0)
    for y in range(SPLASH_H - 1, -1, -1):
        base = y * SPLASH_W
        row = bytearray(SPLASH_ROW)
        for x in range(SPLASH_W):
            k = base + x
            row[3 * x] = byte(canvas.b[k])
            row[3 * x + 1] = byte(canvas.g[k])
            row[3 * x + 2] = byte(canvas.r[k])
        out += row
    out += b"\0\0"
    return bytes(out)


def icon_bytes(canvas):
    out = bytearray()
    out += struct.pack("<HHH", 0, 1, 1)
    out += struct.pack("<BBBBHHII", ICON_SIDE, ICON_SIDE, 0, 0, 1, 32, ICON_IMAGE, 22)
    out += struct.pack("<IiiHHIIiiII", 40, ICON_SIDE, 2 * ICON_SIDE, 1, 32, 0, ICON_SIZE_IMAGE,
                       0, 0, 0, 0)
    mask = bytearray()
    for y in range(ICON_SIDE - 1, -1, -1):
        bits = 0
        for x in range(ICON_SIDE):
            k = y * ICON_SIDE + x
            a = byte(canvas.a[k] * 255.0)
            if a == 0:
                out += b"\0\0\0\0"     # fully clear pixels carry no colour
                bits |= 1 << (31 - x)
            else:
                out += bytes((byte(canvas.b[k]), byte(canvas.g[k]), byte(canvas.r[k]), a))
        mask += struct.pack(">I", bits)
    out += mask
    return bytes(out)


# -------------------------------------------------------------------- check

BMI_FIELDS = ("biSize", "biWidth", "biHeight", "biPlanes", "biBitCount", "biCompression",
              "biSizeImage", "biXPelsPerMeter", "biYPelsPerMeter", "biClrUsed", "biClrImportant")


def check_files(splash, icon, want_splash, want_icon):
    """Reads both files back field by field with struct, against the values
    written out here as literals rather than the constants the writer uses.
    Returns (lines, number of faults)."""
    lines = []
    faults = [0]

    def expect(what, got, want):
        if got == want:
            lines.append("ok    %s = %r" % (what, got))
        else:
            faults[0] += 1
            lines.append("FAULT %s: expected %r, got %r" % (what, want, got))

    expect("splash.bmp size", len(splash), 2359352)
    if len(splash) >= 54:
        fields = struct.unpack_from("<2sIHHI", splash, 0)
        for name, got, want in zip(("bfType", "bfSize", "bfReserved1", "bfReserved2", "bfOffBits"),
                                   fields, (b"BM", 14 + 2359338, 0, 0, 54)):
            expect("splash " + name, got, want)
        fields = struct.unpack_from("<IiiHHIIiiII", splash, 14)
        for name, got, want in zip(BMI_FIELDS, fields,
                                   (40, 1024, 768, 1, 24, 0, 2359298, 11811, 11811, 0, 0)):
            expect("splash " + name, got, want)
    if len(splash) == 2359352:
        expect("splash two bytes after the pixels", splash[-2:], b"\0\0")
        # the outer margin must be plain background so the count box never
        # sits on part of the drawing
        px = splash[54:54 + 2359296]
        bg = bytes((237, 237, 237))
        stray = 0
        for row in range(768):
            line = px[row * 3072:(row + 1) * 3072]
            if row < 40 or row >= 768 - 40:
                stray += line != bg * 1024
            else:
                stray += line[:3 * 40] != bg * 40
                stray += line[-3 * 40:] != bg * 40
        expect("splash rows with drawing inside the 40 px margin", stray, 0)
        drawn = sum(1 for i in range(0, len(px), 3) if px[i:i + 3] != bg)
        expect("splash has a drawing (over 20000 pixels off the background)", drawn > 20000, True)

    expect("wipeguard.ico size", len(icon), 4286)
    if len(icon) >= 62:
        fields = struct.unpack_from("<HHH", icon, 0)
        for name, got, want in zip(("idReserved", "idType", "idCount"), fields, (0, 1, 1)):
            expect("ico " + name, got, want)
        fields = struct.unpack_from("<BBBBHHII", icon, 6)
        for name, got, want in zip(("bWidth", "bHeight", "bColorCount", "bReserved", "wPlanes",
                                    "wBitCount", "dwBytesInRes", "dwImageOffset"),
                                   fields, (32, 32, 0, 0, 1, 32, 4264, 22)):
            expect("ico entry " + name, got, want)
        fields = struct.unpack_from("<IiiHHIIiiII", icon, 22)
        for name, got, want in zip(BMI_FIELDS, fields, (40, 32, 64, 1, 32, 0, 4224, 0, 0, 0, 0)):
            expect("ico " + name, got, want)
    if len(icon) == 4286:
        xor = icon[62:62 + 4096]
        andm = icon[62 + 4096:]
        disagree = partial = opaque = 0
        for row in range(32):
            bits = struct.unpack_from(">I", andm, row * 4)[0]
            for x in range(32):
                b, g, r, a = xor[(row * 32 + x) * 4:(row * 32 + x) * 4 + 4]
                clear = (bits >> (31 - x)) & 1
                # a set bit exactly where alpha is 0, and such pixels black,
                # so the mask draws the same shape where alpha is ignored
                if clear != (a == 0) or (clear and (b or g or r)):
                    disagree += 1
                partial += 0 < a < 255
                opaque += a == 255
        expect("ico pixels whose mask bit disagrees with alpha", disagree, 0)
        expect("ico has anti-aliased edges (over 20 partly clear pixels)", partial > 20, True)
        expect("ico has a solid body (over 300 opaque pixels)", opaque > 300, True)

    expect("splash.bmp identical to a fresh drawing", splash == want_splash, True)
    expect("wipeguard.ico identical to a fresh drawing", icon == want_icon, True)
    return lines, faults[0]


def main(argv):
    splash = splash_bytes(draw_splash())
    icon = icon_bytes(draw_icon())
    if "--check" in argv[1:]:
        try:
            with open(SPLASH_PATH, "rb") as fh:
                have_splash = fh.read()
            with open(ICON_PATH, "rb") as fh:
                have_icon = fh.read()
        except OSError as err:
            print("make_pictures --check: cannot read: %s" % err)
            return 1
        lines, faults = check_files(have_splash, have_icon, splash, icon)
        # the check must itself notice a damaged file: biHeight 64 -> 65
        broken = bytearray(have_icon)
        broken[22 + 8] ^= 1
        if check_files(have_splash, bytes(broken), splash, icon)[1] == 0:
            lines.append("FAULT the check let a damaged icon header through")
            faults += 1
        print("\n".join(lines))
        print("%d passed, %d failed" % (len(lines) - faults, faults))
        return 1 if faults else 0
    with open(SPLASH_PATH, "wb") as fh:
        fh.write(splash)
    with open(ICON_PATH, "wb") as fh:
        fh.write(icon)
    print("wrote %s (%d bytes) and %s (%d bytes)" % (SPLASH_PATH, len(splash), ICON_PATH, len(icon)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
