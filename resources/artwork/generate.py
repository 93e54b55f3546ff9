#!/usr/bin/env python3
"""Renders every picture of the launcher's resource tree, plus its icons.

Run with Debian's interpreter (python3-pil, fonts-dejavu-core):
    /usr/bin/python3 resources/artwork/generate.py

The PNGs are committed, so building the launcher needs none of this; rerun it
only after changing the artwork.  Output is deterministic (fixed noise seed).

Every picture is drawn at SS times its on-screen size and filtered down, so
edges come out smooth.  Buttons are drawn in the geometry of the widget that
shows them and then resampled to the stored picture size: Qt stretches the
border image back onto the widget, which restores the intended proportions.

bg.png is painted by Qt at the top-left corner of its 941 x 511 label (the
label's sheet only gives a url, so no centring applies) and tiled, which
repeats picture row 0 under the last row.  The layout below therefore works in
picture coordinates = window coordinates - (530, 220); row 0 stays transparent
so the repeated row is invisible.
"""

import os
import random
import struct
import io

from PIL import Image, ImageDraw, ImageFilter, ImageFont, ImageChops

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.dirname(HERE)
OUT = os.path.join(RESOURCES, "data", "Resource")
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
SS = 4  # supersampling factor

PLAY_TEXT = "CHƠI GAME"
TITLE_TEXT = "VARNHOLT"

# Palette: near-black, burgundy, crimson, gold.
INK = (12, 6, 7)
NIGHT = (22, 9, 11)
BURGUNDY = (64, 9, 16)
CRIMSON = (150, 18, 30)
BRIGHT = (206, 38, 46)
GOLD_STOPS = [(0.0, (255, 236, 170)), (0.3, (226, 180, 88)), (0.55, (150, 100, 36)),
              (0.78, (214, 166, 76)), (1.0, (118, 78, 26))]
PALE_GOLD = (240, 206, 128)
DIM_GOLD = (150, 112, 52)


# ---------------------------------------------------------------- basics

def font(name, px):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), int(round(px * SS)))


def sans_bold(px):
    return font("DejaVuSans-Bold.ttf", px)


def serif_bold(px):
    return font("DejaVuSerif-Bold.ttf", px)


def s(v):
    return int(round(v * SS))


def sbox(box):
    return [s(v) for v in box]


def spts(pts):
    return [(v[0] * SS, v[1] * SS) for v in pts]


def canvas(w, h):
    return Image.new("RGBA", (s(w), s(h)), (0, 0, 0, 0))


def blank_mask(img):
    return Image.new("L", img.size, 0)


def lerp(a, b, t):
    return a + (b - a) * t


def interp(stops, t):
    t = max(0.0, min(1.0, t))
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            k = 0.0 if t1 == t0 else (t - t0) / (t1 - t0)
            c = [int(round(lerp(a, b, k))) for a, b in zip(c0, c1)]
            return tuple(c) + ((255,) if len(c) == 3 else ())
    c = stops[-1][1]
    return tuple(c) + ((255,) if len(c) == 3 else ())


def colorize(lum, stops):
    """Maps an L image through colour stops (0..255 -> t 0..1)."""
    lut = [interp(stops, v / 255.0) for v in range(256)]
    bands = [lum.point([lut[v][i] for v in range(256)]) for i in range(4)]
    return Image.merge("RGBA", bands)


def vgrad(size, y0, y1, stops):
    """Full-size paint whose colour runs along the stops from row y0 to y1 (display px)."""
    w, h = size
    col = Image.new("L", (1, h))
    a, b = y0 * SS, y1 * SS
    col.putdata([max(0, min(255, int(255 * (y - a) / max(1, b - a)))) for y in range(h)])
    return colorize(col.resize((w, h), Image.NEAREST), stops)


def hgrad(size, x0, x1, stops):
    w, h = size
    row = Image.new("L", (w, 1))
    a, b = x0 * SS, x1 * SS
    row.putdata([max(0, min(255, int(255 * (x - a) / max(1, b - a)))) for x in range(w)])
    return colorize(row.resize((w, h), Image.NEAREST), stops)


def radial(size, cx, cy, rx, ry, stops):
    """Elliptic gradient centred at (cx, cy) with radii rx, ry (display px)."""
    g = Image.radial_gradient("L")  # 0 at the centre, 255 at radius 128
    w, h = size
    ew, eh = max(1, s(2 * rx)), max(1, s(2 * ry))
    g = g.resize((ew, eh), Image.BICUBIC)
    lum = Image.new("L", size, 255)
    lum.paste(g, (s(cx - rx), s(cy - ry)))
    return colorize(lum, stops)


def solid(size, color):
    if len(color) == 3:
        color = tuple(color) + (255,)
    return Image.new("RGBA", size, color)


def paint(dst, mask, src, opacity=1.0):
    """Composites src onto dst through mask (L), keeping src's own alpha."""
    if isinstance(src, tuple):
        src = solid(dst.size, src)
    layer = src.copy()
    alpha = ImageChops.multiply(src.getchannel("A"), mask)
    if opacity < 1.0:
        alpha = alpha.point(lambda v: int(v * opacity))
    layer.putalpha(alpha)
    dst.alpha_composite(layer)


def glow(dst, mask, color, radius, strength=1.0):
    blurred = mask.filter(ImageFilter.GaussianBlur(radius * SS))
    if strength != 1.0:
        blurred = blurred.point(lambda v: min(255, int(v * strength)))
    paint(dst, blurred, color)


def shadow(dst, mask, dx, dy, radius, alpha=160, color=(0, 0, 0)):
    m = ImageChops.offset(mask, s(dx), s(dy))
    m = m.filter(ImageFilter.GaussianBlur(max(0.1, radius * SS)))
    paint(dst, m.point(lambda v: v * alpha // 255), color)


def m_rrect(size, box, r):
    m = Image.new("L", size, 0)
    ImageDraw.Draw(m).rounded_rectangle(sbox(box), radius=s(r), fill=255)
    return m


def m_poly(size, pts):
    m = Image.new("L", size, 0)
    ImageDraw.Draw(m).polygon(spts(pts), fill=255)
    return m


def m_ellipse(size, box):
    m = Image.new("L", size, 0)
    ImageDraw.Draw(m).ellipse(sbox(box), fill=255)
    return m


def m_sub(a, b):
    return ImageChops.subtract(a, b)


def m_add(a, b):
    return ImageChops.lighter(a, b)


def m_mul(a, b):
    return ImageChops.multiply(a, b)


def m_text(size, text, fnt, cx, cy, tracking=0.0, stroke=0.0):
    """Text mask centred on (cx, cy) in display px; tracking adds space between letters."""
    m = Image.new("L", size, 0)
    d = ImageDraw.Draw(m)
    sw = s(stroke)
    if tracking == 0:
        d.text((cx * SS, cy * SS), text, font=fnt, anchor="mm", fill=255, stroke_width=sw, stroke_fill=255)
        return m
    widths = [fnt.getlength(ch) for ch in text]
    total = sum(widths) + s(tracking) * (len(text) - 1)
    x = cx * SS - total / 2
    for ch, w in zip(text, widths):
        d.text((x + w / 2, cy * SS), ch, font=fnt, anchor="mm", fill=255, stroke_width=sw, stroke_fill=255)
        x += w + s(tracking)
    return m


def m_line(size, p0, p1, width):
    m = Image.new("L", size, 0)
    ImageDraw.Draw(m).line(spts([p0, p1]), fill=255, width=max(1, s(width)))
    return m


def mask_bbox_y(mask):
    box = mask.getbbox() or (0, 0, 1, 1)
    return box[1] / SS, box[3] / SS


def gold_fill(dst, mask, bright=1.0):
    """Metallic gold across the mask's own height."""
    y0, y1 = mask_bbox_y(mask)
    stops = GOLD_STOPS
    if bright != 1.0:
        stops = [(t, tuple(min(255, int(c * bright)) for c in col)) for t, col in stops]
    paint(dst, mask, vgrad(dst.size, y0, y1, stops))


def desaturate(img, amount, tint=(1.0, 0.93, 0.93)):
    """Greys an RGBA image (keeps alpha); used for disabled states."""
    r, g, b, a = img.split()
    grey = Image.merge("RGB", (r, g, b)).convert("L")
    mixed = Image.blend(Image.merge("RGB", (r, g, b)), Image.merge("RGB", (grey, grey, grey)), amount)
    mr, mg, mb = mixed.split()
    mr = mr.point(lambda v: min(255, int(v * tint[0])))
    mg = mg.point(lambda v: min(255, int(v * tint[1])))
    mb = mb.point(lambda v: min(255, int(v * tint[2])))
    return Image.merge("RGBA", (mr, mg, mb, a))


def noise(w, h, seed, scale=1, blur=0.0):
    """Deterministic grey noise (display size), optionally coarse-grained."""
    rnd = random.Random(seed)
    nw, nh = max(1, w // scale), max(1, h // scale)
    img = Image.frombytes("L", (nw, nh), rnd.randbytes(nw * nh))
    if scale > 1:
        img = img.resize((w, h), Image.BICUBIC)
    if blur:
        img = img.filter(ImageFilter.GaussianBlur(blur))
    return img


def texture(dst, mask, seed, fine=0.10, coarse=0.22):
    """Mottled leather-like darkening inside mask."""
    w, h = dst.size[0] // SS, dst.size[1] // SS
    fine_n = noise(w, h, seed, 1).resize(dst.size, Image.BICUBIC)
    coarse_n = noise(w, h, seed + 1, 18, 2).resize(dst.size, Image.BICUBIC)
    paint(dst, m_mul(mask, fine_n.point(lambda v: int(v * fine))), (0, 0, 0))
    paint(dst, m_mul(mask, coarse_n.point(lambda v: int(max(0, v - 110) * coarse))), (0, 0, 0))
    paint(dst, m_mul(mask, coarse_n.point(lambda v: int(max(0, 150 - v) * coarse * 0.5))), (120, 24, 30))


def finish(img, size):
    """Filters the supersampled image down to the stored picture size."""
    return img.resize(size, Image.LANCZOS)


# ---------------------------------------------------------------- motifs

def bezier(p0, p1, p2, n=16):
    pts = []
    for i in range(n + 1):
        t = i / n
        x = (1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * p1[0] + t * t * p2[0]
        y = (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * p1[1] + t * t * p2[1]
        pts.append((x, y))
    return pts


def shield_pts(cx, top, w, h):
    hw = w / 2
    side = top + h * 0.40
    right = [(cx, top + h * 0.035), (cx + hw * 0.5, top + h * 0.065), (cx + hw, top)]
    right += bezier((cx + hw, side), (cx + hw, top + h * 0.80), (cx, top + h))
    left = [(2 * cx - x, y) for x, y in reversed(right)]
    return right + left[1:]


def emblem(dst, cx, top, w, h, shade=True):
    """The house crest: a gold-rimmed crimson shield bearing a sword point down."""
    size = dst.size
    outer = m_poly(size, shield_pts(cx, top, w, h))
    if shade:
        shadow(dst, outer, 0, h * 0.03, h * 0.05, 190)
    gold_fill(dst, outer)
    t = w * 0.085
    inner = m_poly(size, shield_pts(cx, top + t * 0.9, w - 2 * t, h - 2.1 * t))
    paint(dst, inner, (40, 14, 8))
    t2 = t * 1.3
    field = m_poly(size, shield_pts(cx, top + t2 * 0.9, w - 2 * t2, h - 2.1 * t2))
    paint(dst, field, radial(size, cx, top + h * 0.32, w * 0.55, h * 0.6,
                             [(0, (196, 36, 44)), (0.55, (120, 14, 24)), (1, (50, 5, 10))]))
    # chevron behind the sword
    cw = w * 0.075
    chev = m_poly(size, [(cx - w * 0.36, top + h * 0.30), (cx - w * 0.36 + cw * 1.4, top + h * 0.30),
                         (cx, top + h * 0.66), (cx + w * 0.36 - cw * 1.4, top + h * 0.30),
                         (cx + w * 0.36, top + h * 0.30), (cx, top + h * 0.66 + cw * 1.9)])
    chev = m_mul(chev, field)
    shadow(dst, chev, 0, h * 0.012, h * 0.01, 150)
    gold_fill(dst, chev, 0.92)
    # sword
    bw = w * 0.055
    guard_y = top + h * 0.33
    tip_y = top + h * 0.86
    blade = m_poly(size, [(cx - bw, guard_y), (cx + bw, guard_y), (cx + bw, tip_y - bw * 2.6),
                          (cx, tip_y), (cx - bw, tip_y - bw * 2.6)])
    grip = m_rrect(size, (cx - bw * 0.55, top + h * 0.17, cx + bw * 0.55, guard_y), bw * 0.3)
    guard = m_rrect(size, (cx - w * 0.24, guard_y - h * 0.028, cx + w * 0.24, guard_y + h * 0.022), h * 0.02)
    pommel = m_ellipse(size, (cx - bw * 1.15, top + h * 0.13, cx + bw * 1.15, top + h * 0.13 + bw * 2.3))
    hilt = m_add(m_add(grip, guard), pommel)
    sword = m_add(hilt, blade)
    shadow(dst, sword, w * 0.01, h * 0.015, h * 0.012, 200)
    paint(dst, blade, vgrad(size, guard_y, tip_y, [(0, (250, 240, 225)), (0.5, (190, 180, 178)),
                                                   (1, (120, 110, 112))]))
    paint(dst, blade, hgrad(size, cx - bw, cx + bw, [(0, (0, 0, 0, 70)), (0.5, (0, 0, 0, 0)),
                                                      (0.51, (255, 255, 255, 40)), (1, (0, 0, 0, 0))]))
    fuller = m_line(size, (cx, guard_y + h * 0.03), (cx, tip_y - bw * 3.2), max(0.4, bw * 0.35))
    paint(dst, fuller, (90, 80, 84, 160))
    gold_fill(dst, hilt, 1.05)


def medallion(dst, cx, cy, d, state):
    """Round gold-rimmed socket for the side icons; returns the inner face mask."""
    size = dst.size
    r = d / 2
    outer = m_ellipse(size, (cx - r, cy - r, cx + r, cy + r))
    if state == "hover":
        glow(dst, outer, (255, 90, 60), 1.2, 1.4)
    ring_bright = {"normal": 1.0, "hover": 1.18, "push": 0.8}[state]
    gold_fill(dst, outer, ring_bright)
    ri = r - max(1.6, d * 0.075)
    face = m_ellipse(size, (cx - ri, cy - ri, cx + ri, cy + ri))
    paint(dst, face, (30, 8, 6))
    rf = ri - 0.7
    face = m_ellipse(size, (cx - rf, cy - rf, cx + rf, cy + rf))
    stops = {
        "normal": [(0, (170, 30, 40)), (0.6, (96, 12, 20)), (1, (42, 5, 9))],
        "hover": [(0, (236, 70, 66)), (0.6, (160, 26, 34)), (1, (72, 8, 14))],
        "push": [(0, (86, 12, 18)), (0.7, (50, 6, 10)), (1, (26, 3, 6))],
    }[state]
    oy = -rf * 0.35 if state != "push" else rf * 0.25
    paint(dst, face, radial(size, cx, cy + oy, rf * 1.25, rf * 1.25, stops))
    if state == "push":
        # inner shadow along the top edge
        top_shade = m_sub(face, ImageChops.offset(face, 0, s(1.3)))
        paint(dst, top_shade.filter(ImageFilter.GaussianBlur(SS * 0.6)), (0, 0, 0, 220))
    else:
        hl = m_ellipse(size, (cx - rf * 0.7, cy - rf * 0.92, cx + rf * 0.7, cy - rf * 0.05))
        paint(dst, m_mul(hl, face), (255, 255, 255, 26 if state == "normal" else 40))
    return face


def icon_paint(dst, mask, state):
    """Fills an icon shape in the theme's gold, lit according to the button state."""
    shadow(dst, mask, 0, 0.6, 0.5, 200)
    if state == "hover":
        glow(dst, mask, (255, 220, 140), 1.0, 0.9)
        paint(dst, mask, vgrad(dst.size, *mask_bbox_y(mask), [(0, (255, 252, 232)), (1, (255, 214, 120))]))
    elif state == "push":
        paint(dst, mask, vgrad(dst.size, *mask_bbox_y(mask), [(0, (200, 156, 80)), (1, (140, 96, 38))]))
    else:
        paint(dst, mask, vgrad(dst.size, *mask_bbox_y(mask), [(0, (255, 236, 176)), (1, (214, 160, 70))]))


def house_mask(size, cx, cy, k):
    roof = [(cx, cy - 7.2 * k), (cx + 7.6 * k, cy - 0.6 * k), (cx + 5.6 * k, cy - 0.6 * k),
            (cx, cy - 5.3 * k), (cx - 5.6 * k, cy - 0.6 * k), (cx - 7.6 * k, cy - 0.6 * k)]
    m = m_poly(size, roof)
    body = m_poly(size, [(cx - 5 * k, cy - 1.7 * k), (cx, cy - 5.9 * k), (cx + 5 * k, cy - 1.7 * k),
                         (cx + 5 * k, cy + 6.2 * k), (cx - 5 * k, cy + 6.2 * k)])
    door = m_rrect(size, (cx - 1.6 * k, cy + 1.2 * k, cx + 1.6 * k, cy + 6.4 * k), 0.6 * k)
    chimney = m_rrect(size, (cx + 2.6 * k, cy - 6.4 * k, cx + 4.1 * k, cy - 3.4 * k), 0.2 * k)
    return m_sub(m_add(m_add(m, body), chimney), door)


def person_plus_mask(size, cx, cy, k):
    hx = cx - 1.6 * k
    head = m_ellipse(size, (hx - 3 * k, cy - 7.4 * k, hx + 3 * k, cy - 1.4 * k))
    body = m_ellipse(size, (hx - 5.6 * k, cy - 0.2 * k, hx + 5.6 * k, cy + 11 * k))
    body = m_mul(body, m_rrect(size, (hx - 7 * k, cy - 1 * k, hx + 7 * k, cy + 6.2 * k), 0))
    px, py = cx + 4.6 * k, cy - 2.6 * k
    plus = m_add(m_rrect(size, (px - 3 * k, py - 0.9 * k, px + 3 * k, py + 0.9 * k), 0.4 * k),
                 m_rrect(size, (px - 0.9 * k, py - 3 * k, px + 0.9 * k, py + 3 * k), 0.4 * k))
    gap = m_add(m_rrect(size, (px - 4.2 * k, py - 2.1 * k, px + 4.2 * k, py + 2.1 * k), 0.8 * k),
                m_rrect(size, (px - 2.1 * k, py - 4.2 * k, px + 2.1 * k, py + 4.2 * k), 0.8 * k))
    return m_add(m_sub(m_add(head, body), gap), plus)


def heart_mask(size, cx, cy, k):
    import math
    pts = []
    for i in range(120):
        t = 2 * math.pi * i / 120
        x = 16 * math.sin(t) ** 3
        y = 13 * math.cos(t) - 5 * math.cos(2 * t) - 2 * math.cos(3 * t) - math.cos(4 * t)
        pts.append((cx + x * k * 0.42, cy - y * k * 0.42 - 0.6 * k))
    return m_poly(size, pts)


def gear_mask(size, cx, cy, k, teeth=8):
    import math
    pts = []
    ro, ri = 7.4 * k, 5.6 * k
    for i in range(teeth):
        a = 2 * math.pi * i / teeth
        half = math.pi / teeth
        for da, rr in ((-half * 0.95, ri), (-half * 0.45, ro), (half * 0.45, ro), (half * 0.95, ri)):
            pts.append((cx + rr * math.cos(a + da), cy + rr * math.sin(a + da)))
    m = m_poly(size, pts)
    hole = m_ellipse(size, (cx - 2.5 * k, cy - 2.5 * k, cx + 2.5 * k, cy + 2.5 * k))
    return m_sub(m, hole)


def sliders_mask(size, cx, cy, k):
    m = Image.new("L", size, 0)
    for i, (dy, kx) in enumerate(((-4.5, -2.2), (0, 2.5), (4.5, -0.5))):
        y = cy + dy * k
        m = m_add(m, m_rrect(size, (cx - 6.5 * k, y - 0.7 * k, cx + 6.5 * k, y + 0.7 * k), 0.6 * k))
        x = cx + kx * k
        m = m_add(m, m_rrect(size, (x - 1.5 * k, y - 2 * k, x + 1.5 * k, y + 2 * k), 0.7 * k))
    return m


def cross_mask(size, cx, cy, half, width):
    a = m_line(size, (cx - half, cy - half), (cx + half, cy + half), width)
    b = m_line(size, (cx - half, cy + half), (cx + half, cy - half), width)
    return m_add(a, b)


def chamfer_pts(x0, y0, x1, y1, c):
    return [(x0 + c, y0), (x1 - c, y0), (x1, y0 + c), (x1, y1 - c), (x1 - c, y1), (x0 + c, y1),
            (x0, y1 - c), (x0, y0 + c)]


# ---------------------------------------------------------------- pictures

def plaque(w, h, text, px, state, chamfer=7.0, inset=2.5):
    """Gold-framed crimson text plaque (play, exit and save buttons)."""
    img = canvas(w, h)
    size = img.size
    x0, y0, x1, y1 = inset, inset, w - inset, h - inset
    outer = m_poly(size, chamfer_pts(x0, y0, x1, y1, chamfer))
    shift = 1.0 if state == "push" else 0.0
    if state == "hover":
        glow(img, outer, (255, 110, 60), 2.0, 1.6)
    elif state != "push":
        shadow(img, outer, 0, 1.0, 1.2, 170)
    rim = {"normal": 1.0, "hover": 1.15, "push": 0.78, "disabled": 1.0}[state]
    gold_fill(img, outer, rim)
    t = 2.2
    edge = m_poly(size, chamfer_pts(x0 + t, y0 + t, x1 - t, y1 - t, chamfer - t * 0.45))
    paint(img, edge, (34, 10, 6))
    face = m_poly(size, chamfer_pts(x0 + t + 0.9, y0 + t + 0.9, x1 - t - 0.9, y1 - t - 0.9,
                                    chamfer - (t + 0.9) * 0.45))
    fstops = {
        "normal": [(0, (214, 52, 56)), (0.48, (158, 20, 32)), (0.52, (128, 12, 24)), (1, (70, 6, 14))],
        "hover": [(0, (252, 104, 92)), (0.48, (206, 40, 48)), (0.52, (176, 24, 36)), (1, (100, 10, 18))],
        "push": [(0, (60, 6, 12)), (0.5, (100, 12, 22)), (1, (120, 16, 26))],
        "disabled": [(0, (214, 52, 56)), (0.48, (158, 20, 32)), (0.52, (128, 12, 24)), (1, (70, 6, 14))],
    }[state]
    paint(img, face, vgrad(size, y0 + t, y1 - t, fstops))
    if state == "push":
        top_shade = m_sub(face, ImageChops.offset(face, 0, s(2.2)))
        paint(img, top_shade.filter(ImageFilter.GaussianBlur(SS * 1.0)), (0, 0, 0, 230))
    else:
        gloss = m_rrect(size, (x0 + t + 3, y0 + t + 1.4, x1 - t - 3, (y0 + y1) / 2), (y1 - y0) * 0.25)
        paint(img, m_mul(gloss, face), vgrad(size, y0, (y0 + y1) / 2,
                                             [(0, (255, 255, 255, 70)), (1, (255, 255, 255, 8))]))
    # small gold studs at the four chamfers
    for sx, sy in ((x0 + chamfer * 0.85, y0 + chamfer * 0.85), (x1 - chamfer * 0.85, y0 + chamfer * 0.85),
                   (x0 + chamfer * 0.85, y1 - chamfer * 0.85), (x1 - chamfer * 0.85, y1 - chamfer * 0.85)):
        stud = m_ellipse(size, (sx - 1.3, sy - 1.3, sx + 1.3, sy + 1.3))
        gold_fill(img, m_mul(stud, face), rim)
    fnt = sans_bold(px)
    cx, cy = w / 2 + shift, h / 2 + shift + px * 0.04
    tm = m_text(size, text, fnt, cx, cy, tracking=px * 0.06)
    outline = m_text(size, text, fnt, cx, cy, tracking=px * 0.06, stroke=1.0)
    shadow(img, outline, 0, 1.2, 0.9, 230)
    paint(img, outline, (52, 8, 10, 230))
    if state == "hover":
        glow(img, tm, (255, 230, 150), 2.2, 0.9)
        paint(img, tm, vgrad(size, cy - px / 2, cy + px / 2, [(0, (255, 255, 246)), (1, (255, 226, 150))]))
    elif state == "push":
        paint(img, tm, vgrad(size, cy - px / 2, cy + px / 2, [(0, (236, 208, 150)), (1, (196, 150, 80))]))
    else:
        paint(img, tm, vgrad(size, cy - px / 2, cy + px / 2, [(0, (255, 248, 226)), (0.55, (252, 222, 150)),
                                                            (1, (226, 170, 80))]))
    if state == "disabled":
        img = desaturate(img, 0.82, (1.0, 0.9, 0.9))
        img = Image.blend(img, Image.new("RGBA", img.size, (0, 0, 0, 0)), 0.0)
        dim = Image.new("RGBA", img.size, (30, 20, 22, 0))
        dim.putalpha(img.getchannel("A").point(lambda v: v * 70 // 255))
        img.alpha_composite(dim)
    return img


def icon_button(display, stored, shape, state):
    w, h = display
    img = canvas(w, h)
    d = min(w, h) - 2.6
    cx, cy = w / 2, h / 2
    face = medallion(img, cx, cy, d, state)
    k = d / 22.0
    dy = 0.8 if state == "push" else 0.0
    icon = shape(img.size, cx, cy + dy, k)
    icon_paint(img, m_mul(icon, face), state)
    return finish(img, stored)


def small_button(display, stored, shape_fn, r_corner=4.0):
    """Title-bar button (close, minimise): framed dark square with a gold glyph."""
    w, h = display
    img = canvas(w, h)
    size = img.size
    outer = m_rrect(size, (0.6, 0.6, w - 0.6, h - 0.6), r_corner)
    gold_fill(img, outer, 0.95)
    face = m_rrect(size, (1.8, 1.8, w - 1.8, h - 1.8), r_corner - 1.2)
    paint(img, face, radial(size, w / 2, h * 0.35, w * 0.7, h * 0.7,
                            [(0, (150, 22, 32)), (1, (46, 6, 10))]))
    glyph = shape_fn(size, w, h)
    shadow(img, glyph, 0, 0.6, 0.4, 220)
    paint(img, glyph, vgrad(size, h * 0.25, h * 0.75, [(0, (255, 240, 196)), (1, (222, 170, 84))]))
    return finish(img, stored)


def progress(fill, kind):
    w, h = 508, 12
    img = canvas(w, h)
    size = img.size
    if not fill:
        outer = m_rrect(size, (0, 0, w, h), 6)
        paint(img, outer, vgrad(size, 0, h, [(0, (86, 60, 30)), (0.5, (190, 146, 66)), (1, (96, 66, 26))]))
        inner = m_rrect(size, (1.1, 1.1, w - 1.1, h - 1.1), 4.9)
        paint(img, inner, vgrad(size, 1, h - 1, [(0, (4, 2, 2)), (0.45, (20, 6, 8)), (1, (40, 12, 14))]))
        paint(img, m_sub(inner, ImageChops.offset(inner, 0, s(1.6))).filter(ImageFilter.GaussianBlur(2)),
              (0, 0, 0, 200))
        return finish(img, (w, h))
    # The fill is stretched to the chunk width, so it is uniform along x.
    body = m_rrect(size, (1.4, 1.6, w - 1.4, h - 1.6), 4.4)
    if kind == 1:
        stops = [(0, (255, 240, 170)), (0.35, (246, 190, 80)), (0.6, (206, 110, 30)), (1, (150, 40, 20))]
    else:
        stops = [(0, (255, 196, 190)), (0.35, (246, 96, 92)), (0.6, (210, 44, 52)), (1, (140, 16, 28))]
    paint(img, body, vgrad(size, 1.6, h - 1.6, stops))
    shine = m_rrect(size, (3, 2.3, w - 3, 4.6), 1.2)
    paint(img, m_mul(shine, body), (255, 255, 255, 90))
    return finish(img, (w, h))


def title_text(img, text, cx, cy, px, tracking):
    size = img.size
    fnt = serif_bold(px)
    tm = m_text(size, text, fnt, cx, cy, tracking)
    outline = m_text(size, text, fnt, cx, cy, tracking, stroke=1.4)
    glow(img, tm, (220, 40, 30), 9, 0.9)
    shadow(img, outline, 0, 2.0, 1.6, 240)
    paint(img, outline, (36, 10, 4))
    paint(img, tm, vgrad(size, cy - px * 0.38, cy + px * 0.38, GOLD_STOPS))
    top_edge = m_sub(tm, ImageChops.offset(tm, 0, s(0.8)))
    paint(img, top_edge, (255, 250, 220, 150))


def flourish(img, x0, x1, y, direction):
    """Gold rule that tapers away from the title, with a diamond at the inner end."""
    size = img.size
    inner, outer = (x1, x0) if direction < 0 else (x0, x1)
    pts = [(inner, y - 1.3), (outer, y - 0.2), (outer, y + 0.2), (inner, y + 1.3)]
    m = m_poly(size, pts)
    dx = 6 * (1 if direction < 0 else -1)
    diamond = m_poly(size, [(inner + dx - 5, y), (inner + dx, y - 5), (inner + dx + 5, y), (inner + dx, y + 5)])
    m = m_add(m, diamond)
    dot = m_ellipse(size, (outer - 2, y - 2, outer + 2, y + 2))
    m = m_add(m, dot)
    shadow(img, m, 0, 1, 0.8, 200)
    gold_fill(img, m)


def text_width(text, fnt, tracking):
    """Width in display px of a line drawn by m_text."""
    return (sum(fnt.getlength(ch) for ch in text) + s(tracking) * (len(text) - 1)) / SS


def flanked(img, text, fnt_px, cx, cy, tracking, length, gap=24, title=True, color=None):
    """Centred line of text between two flourishes that keep clear of it."""
    fnt = serif_bold(fnt_px)
    half = text_width(text, fnt, tracking) / 2
    if title:
        title_text(img, text, cx, cy, fnt_px, tracking)
    else:
        m = m_text(img.size, text, fnt, cx, cy, tracking)
        shadow(img, m, 0, 1.2, 1, 230)
        paint(img, m, color)
    fy = cy + fnt_px * 0.04
    flourish(img, cx - half - gap - length, cx - half - gap, fy, -1)
    flourish(img, cx + half + gap, cx + half + gap + length, fy, +1)


def corner_ornament(img, x, y, sx, sy):
    """L-shaped gold bracket in a frame corner; sx, sy give the direction (+1/-1)."""
    size = img.size
    L = 22
    a = m_poly(size, [(x, y), (x + sx * L, y), (x + sx * L * 0.8, y + sy * 2.6), (x + sy * 0 + sx * 2.6, y + sy * 2.6),
                      (x + sx * 2.6, y + sy * L * 0.8), (x, y + sy * L)])
    d = m_poly(size, [(x + sx * 6, y + sy * 6 - 3.5), (x + sx * 6 + 3.5, y + sy * 6),
                      (x + sx * 6, y + sy * 6 + 3.5), (x + sx * 6 - 3.5, y + sy * 6)])
    m = m_add(a, d)
    shadow(img, m, 0, 1, 0.8, 200)
    gold_fill(img, m, 1.05)


def frame_line(img, mask_outer, width, bright=1.0):
    inner = mask_outer.filter(ImageFilter.MinFilter(2 * s(width) + 1))
    ring = m_sub(mask_outer, inner)
    gold_fill(img, ring, bright)
    return inner


# Window layout in picture coordinates (window - (530, 220)); see the module doc.
VIS_W = 941          # picture columns 0..940 are visible
PANEL = (0, 1, 941, 510)
NEWS = (-1, 77, 882, 415)       # btnBanner; the web panel shows (-1, 77)..(880, 413)
SIDE_X = 895 + 15.5             # centre of the side buttons
SIDE_Y = [155.5, 219.5, 287.5, 355.5]
CLOSE = (855, 10, 875, 30)
MINI = (830, 10, 850, 30)
STATUS = (180, 430, 611, 446)
BAR_C = (165, 450, 673, 462)
BAR = (165, 470, 673, 482)
PLAY = (690, 440, 871, 491)


def background():
    w, h = 953, 510
    img = canvas(w, h)
    size = img.size
    panel = m_rrect(size, PANEL, 12)
    # base: dark leather with a crimson glow behind the title and at the bottom
    paint(img, panel, vgrad(size, 0, h, [(0, (34, 10, 13)), (0.15, (22, 8, 10)), (1, (14, 6, 8))]))
    paint(img, panel, radial(size, 470, 20, 430, 120, [(0, (150, 20, 28, 150)), (1, (60, 8, 12, 0))]))
    paint(img, panel, radial(size, 470, 520, 520, 140, [(0, (110, 14, 22, 120)), (1, (60, 8, 12, 0))]))
    texture(img, panel, 11)

    # top band and separator
    band = m_mul(panel, m_rrect(size, (0, 0, VIS_W, 73), 0))
    paint(img, band, vgrad(size, 0, 73, [(0, (70, 12, 18, 120)), (1, (20, 4, 6, 0))]))

    # news recess: dark well with a gold rim just outside the banner rectangle
    nx0, ny0, nx1, ny1 = NEWS
    rim = m_rrect(size, (nx0 - 6, ny0 - 4, nx1 + 4, ny1 + 4), 4)
    shadow(img, rim, 0, 2, 3, 200)
    gold_fill(img, rim)
    well = m_rrect(size, (nx0 - 6 + 1.6, ny0 - 4 + 1.6, nx1 + 4 - 1.6, ny1 + 4 - 1.6), 3)
    paint(img, well, (26, 10, 6))
    inner = m_rrect(size, (nx0, ny0, nx1, ny1), 1)
    paint(img, inner, vgrad(size, ny0, ny1, [(0, (8, 3, 4)), (1, (16, 5, 7))]))

    # right column: sockets under the side buttons
    col = m_rrect(size, (nx1 + 8, 84, VIS_W - 6, 408), 8)
    paint(img, col, hgrad(size, nx1 + 8, VIS_W - 6, [(0, (8, 3, 4, 200)), (0.5, (30, 8, 10, 160)),
                                                       (1, (8, 3, 4, 200))]))
    frame_line(img, col, 1.0, 0.8)
    for y in SIDE_Y:
        sock = m_ellipse(size, (SIDE_X - 19, y - 19, SIDE_X + 19, y + 19))
        paint(img, sock, radial(size, SIDE_X, y + 3, 19, 19, [(0, (0, 0, 0, 240)), (0.8, (10, 3, 4, 220)),
                                                               (1, (40, 10, 12, 200))]))
        frame_line(img, sock, 0.9, 0.75)
    for y in (187.5, 253.5, 321.5):  # small gold dots between sockets
        dot = m_poly(size, [(SIDE_X, y - 3), (SIDE_X + 3, y), (SIDE_X, y + 3), (SIDE_X - 3, y)])
        gold_fill(img, dot, 0.85)

    # title
    flanked(img, TITLE_TEXT, 38, 440, 38, 9, 110)

    # title-bar button sockets
    for bx0, by0, bx1, by1 in (MINI, CLOSE):
        sock = m_rrect(size, (bx0 - 3, by0 - 3, bx1 + 3, by1 + 3), 6)
        paint(img, sock, (6, 2, 3, 220))
        frame_line(img, sock, 0.8, 0.6)

    # bottom console: status plate and both bars in one recessed panel
    con = m_rrect(size, (BAR[0] - 14, STATUS[1] - 8, BAR[2] + 12, BAR[3] + 10), 7)
    shadow(img, con, 0, 1.5, 2.5, 200)
    gold_fill(img, con, 0.9)
    con_in = m_rrect(size, (BAR[0] - 12.5, STATUS[1] - 6.5, BAR[2] + 10.5, BAR[3] + 8.5), 5.5)
    paint(img, con_in, vgrad(size, STATUS[1] - 6, BAR[3] + 8, [(0, (8, 3, 4)), (1, (26, 7, 10))]))
    status = m_rrect(size, (STATUS[0] - 12, STATUS[1] - 3, STATUS[2] + 60, STATUS[3] + 2), 3)
    paint(img, status, (0, 0, 0, 150))

    # play button socket
    px0, py0, px1, py1 = PLAY
    sock = m_poly(size, chamfer_pts(px0 - 7, py0 - 7, px1 + 7, py1 + 7, 12))
    shadow(img, sock, 0, 1.5, 2.5, 200)
    gold_fill(img, sock, 0.9)
    sock_in = m_poly(size, chamfer_pts(px0 - 5.5, py0 - 5.5, px1 + 5.5, py1 + 5.5, 11))
    paint(img, sock_in, (6, 2, 3))

    # crest in the bottom-left corner
    emblem(img, 82, 424, 62, 76)

    # outer frame: double gold line and corner brackets
    inner = frame_line(img, panel, 2.2, 1.0)
    inner2 = inner.filter(ImageFilter.MinFilter(2 * s(2.2) + 1))
    paint(img, m_sub(inner, inner2), (10, 3, 4))
    frame_line(img, inner2, 0.8, 0.75)
    for x, y, sx, sy in ((6, 7, 1, 1), (VIS_W - 6, 7, -1, 1), (6, 503, 1, -1), (VIS_W - 6, 503, -1, -1)):
        corner_ornament(img, x, y, sx, sy)
    out = finish(img, (w, h))
    # row 0 is repeated under the last row by Qt's tiling: keep it clear
    ImageDraw.Draw(out).line((0, 0, w - 1, 0), fill=(0, 0, 0, 0))
    return out


def banner():
    w, h = 883, 338  # shown stretched over the banner rectangle
    img = canvas(w, h)
    size = img.size
    full = m_rrect(size, (0, 0, w, h), 0)
    paint(img, full, radial(size, w / 2, h * 0.45, w * 0.62, h * 0.9,
                            [(0, (120, 18, 28)), (0.55, (52, 8, 14)), (1, (12, 4, 6))]))
    texture(img, full, 23, 0.12, 0.26)
    # faint rays behind the crest
    import math
    rays = Image.new("L", size, 0)
    d = ImageDraw.Draw(rays)
    for i in range(24):
        a = 2 * math.pi * i / 24
        a2 = a + math.pi / 48
        d.polygon(spts([(w / 2, h * 0.42), (w / 2 + 900 * math.cos(a), h * 0.42 + 900 * math.sin(a)),
                        (w / 2 + 900 * math.cos(a2), h * 0.42 + 900 * math.sin(a2))]), fill=26)
    paint(img, rays.filter(ImageFilter.GaussianBlur(SS * 3)), (255, 200, 120))
    emblem(img, w / 2, 40, 118, 146)
    title_text(img, TITLE_TEXT, w / 2, 232, 50, 12)
    flanked(img, "Chào mừng đến với thế giới Varnholt", 17, w / 2, 282, 1, 110, title=False,
            color=(236, 214, 186))
    frame = m_rrect(size, (0, 0, w, h), 0)
    inner = frame_line(img, frame, 2.0, 1.0)
    frame_line(img, inner.filter(ImageFilter.MinFilter(2 * s(4) + 1)), 0.8, 0.7)
    return finish(img, (641, 249))


def dialog_background():
    w, h = 456, 510
    img = canvas(w, h)
    size = img.size
    panel = m_rrect(size, (0, 0, w, h), 12)
    paint(img, panel, vgrad(size, 0, h, [(0, (36, 10, 13)), (0.2, (22, 8, 10)), (1, (14, 6, 8))]))
    paint(img, panel, radial(size, w / 2, 24, 260, 90, [(0, (150, 20, 28, 150)), (1, (60, 8, 12, 0))]))
    texture(img, panel, 31)
    # title
    flanked(img, "CÀI ĐẶT", 24, w / 2, 36, 5, 80)
    sep = m_rrect(size, (24, 62, w - 24, 63.4), 0.6)
    gold_fill(img, sep, 0.85)
    # field column well (labels and lists at x 105..276, y 80..379)
    well = m_rrect(size, (92, 72, 290, 392), 6)
    paint(img, well, (0, 0, 0, 120))
    frame_line(img, well, 0.8, 0.6)
    # sound / music column well (x 9..71, y 199..350)
    side = m_rrect(size, (10, 186, 70, 358), 6)
    paint(img, side, (0, 0, 0, 120))
    frame_line(img, side, 0.8, 0.6)
    # close button socket
    sock = m_rrect(size, (423, 7, 449, 33), 5)
    paint(img, sock, (6, 2, 3, 220))
    # faded crest in the free right-hand area
    crest = canvas(w, h)
    emblem(crest, 368, 170, 120, 148, shade=False)
    a = crest.getchannel("A").point(lambda v: v * 60 // 255)
    crest.putalpha(a)
    img.alpha_composite(crest)
    # save button socket (203, 441, 130 x 47)
    sock = m_poly(size, chamfer_pts(198, 436, 338, 493, 11))
    shadow(img, sock, 0, 1.5, 2, 200)
    gold_fill(img, sock, 0.85)
    paint(img, m_poly(size, chamfer_pts(199.5, 437.5, 336.5, 491.5, 10)), (6, 2, 3))
    # frame
    inner = frame_line(img, panel, 2.2, 1.0)
    inner2 = inner.filter(ImageFilter.MinFilter(2 * s(2.2) + 1))
    paint(img, m_sub(inner, inner2), (10, 3, 4))
    frame_line(img, inner2, 0.8, 0.75)
    # no bracket in the top-right corner: the close button sits there
    for x, y, sx, sy in ((6, 6, 1, 1), (6, h - 6, 1, -1), (w - 6, h - 6, -1, -1)):
        corner_ornament(img, x, y, sx, sy)
    return finish(img, (w, h))


def icon_image(px):
    img = canvas(64, 64)
    emblem(img, 32, 2.5, 50, 59, shade=px >= 48)
    return finish(img, (px, px))


def write_ico(path, images):
    """Classic ICO with 32-bit BGRA DIB entries (readable by every resource compiler)."""
    entries, blobs = [], []
    for im in images:
        w, h = im.size
        px = im.convert("RGBA").transpose(Image.FLIP_TOP_BOTTOM)
        r, g, b, a = px.split()
        xor = Image.merge("RGBA", (b, g, r, a)).tobytes()
        row = ((w + 31) // 32) * 4
        andmask = bytearray()
        alpha = a.load()
        for y in range(h):
            bits = bytearray(row)
            for x in range(w):
                if alpha[x, y] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            andmask += bits
        header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(andmask), 0, 0, 0, 0)
        blob = header + xor + bytes(andmask)
        blobs.append(blob)
        entries.append((w, h))
    offset = 6 + 16 * len(images)
    out = io.BytesIO()
    out.write(struct.pack("<HHH", 0, 1, len(images)))
    for (w, h), blob in zip(entries, blobs):
        out.write(struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob), offset))
        offset += len(blob)
    for blob in blobs:
        out.write(blob)
    with open(path, "wb") as f:
        f.write(out.getvalue())


# ---------------------------------------------------------------- main

EXPECTED = {
    "bg.png": (953, 510), "banner.png": (641, 249),
    "btnPlay.png": (188, 58), "btnPlay_hover.png": (188, 58), "btnPlay_push.png": (188, 58),
    "btnPlay_disabled.png": (188, 58),
    "progess_bar1.png": (508, 12), "progess_bar1_loading.png": (508, 12),
    "progess_bar2.png": (508, 12), "progess_bar2_loading.png": (508, 12),
    "btnHome.png": (30, 30), "btnHome_hover.png": (30, 30), "btnHome_push.png": (30, 30),
    "btnRegister.png": (30, 35), "btnRegister_hover.png": (30, 35), "btnRegister_push.png": (28, 38),
    "btnDonate.png": (31, 38), "btnDonate_hover.png": (31, 38), "btnDonate_push.png": (31, 38),
    "btnSetting.png": (29, 29), "btnSetting_hover.png": (29, 29), "btnSetting_push.png": (29, 29),
    "btnAuto.png": (29, 29), "btnAuto_hover.png": (29, 29), "btnAuto_push.png": (29, 29),
    "btnExit.png": (149, 44), "btnExit_hover.png": (149, 44), "btnExit_push.png": (149, 44),
    "btnClose.png": (20, 20), "btnHide.png": (16, 15),
    "bg_auto.png": (456, 510), "btn_close_dialog.png": (20, 20), "btn_save_dialog.png": (130, 47),
}

# (stored base name, on-screen size, icon shape); the on-screen size is the widget's.
ICONS = [
    ("btnHome", (31, 31), house_mask),
    ("btnDonate", (31, 35), heart_mask),
    ("btnAuto", (31, 31), gear_mask),
    ("btnSetting", (29, 29), sliders_mask),  # its widget is never shown; drawn at picture size
]


def main():
    os.makedirs(OUT, exist_ok=True)
    pics = {}
    pics["bg.png"] = background()
    pics["banner.png"] = banner()
    for state, suffix in (("normal", ""), ("hover", "_hover"), ("push", "_push"), ("disabled", "_disabled")):
        pics["btnPlay%s.png" % suffix] = finish(plaque(181, 51, PLAY_TEXT, 17, state), (188, 58))
    for state, suffix in (("normal", ""), ("hover", "_hover"), ("push", "_push")):
        for base, display, shape in ICONS:
            name = "%s%s.png" % (base, suffix)
            pics[name] = icon_button(display, EXPECTED[name], shape, state)
        name = "btnRegister%s.png" % suffix
        pics[name] = icon_button((31, 39), EXPECTED[name], person_plus_mask, state)
        pics["btnExit%s.png" % suffix] = finish(plaque(149, 44, "Thoát", 17, state, 6.5), (149, 44))
    pics["progess_bar1.png"] = progress(False, 1)
    pics["progess_bar2.png"] = progress(False, 2)
    pics["progess_bar1_loading.png"] = progress(True, 1)
    pics["progess_bar2_loading.png"] = progress(True, 2)
    pics["btnClose.png"] = small_button((20, 20), (20, 20), lambda sz, w, h: cross_mask(sz, w / 2, h / 2, 4.2, 2.3))
    pics["btnHide.png"] = small_button((20, 20), (16, 15), lambda sz, w, h: m_rrect(sz, (5, 11.2, 15, 13.6), 1))
    pics["bg_auto.png"] = dialog_background()
    pics["btn_close_dialog.png"] = small_button((20, 20), (20, 20),
                                                lambda sz, w, h: cross_mask(sz, w / 2, h / 2, 4.2, 2.3))
    pics["btn_save_dialog.png"] = finish(plaque(130, 47, "Lưu", 18, "normal", 7), (130, 47))

    for name, im in pics.items():
        im.save(os.path.join(OUT, name), optimize=True)

    big = icon_image(64)
    big.save(os.path.join(RESOURCES, "icon.png"), optimize=True)
    write_ico(os.path.join(RESOURCES, "pellwick.ico"), [icon_image(n) for n in (16, 32, 48)] + [big])

    # Every picture must have exactly the size the window's form expects.
    assert set(pics) == set(EXPECTED), sorted(set(pics) ^ set(EXPECTED))
    for name, size in EXPECTED.items():
        with Image.open(os.path.join(OUT, name)) as im:
            assert im.size == size, "%s is %s, expected %s" % (name, im.size, size)
            assert im.mode == "RGBA", "%s is %s" % (name, im.mode)
    with Image.open(os.path.join(RESOURCES, "icon.png")) as im:
        assert im.size == (64, 64)
    with Image.open(os.path.join(RESOURCES, "pellwick.ico")) as im:
        assert (64, 64) in im.info.get("sizes", {im.size}), im.info
    print("%d pictures written to %s" % (len(pics), OUT))


if __name__ == "__main__":
    main()
