"""The ten 1600x900 stage pictures as SVG scenes: gradients, silhouettes, light and noise."""
import math
import random

W, H = 1600, 900


def f(v):
    return f"{v:.1f}".rstrip("0").rstrip(".")


class Scene:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.defs = []
        self.body = []
        self.n = 0

    def uid(self, stem):
        self.n += 1
        return f"{stem}{self.n}"

    def lin(self, stops, x1=0, y1=0, x2=0, y2=1):
        gid = self.uid("l")
        s = "".join(f'<stop offset="{o}" stop-color="{c}" stop-opacity="{a}"/>' for o, c, a in stops)
        self.defs.append(f'<linearGradient id="{gid}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}">{s}</linearGradient>')
        return f"url(#{gid})"

    def rad(self, stops, cx, cy, r, sy=1.0):
        gid = self.uid("r")
        s = "".join(f'<stop offset="{o}" stop-color="{c}" stop-opacity="{a}"/>' for o, c, a in stops)
        tf = f' gradientTransform="translate({cx} {cy}) scale(1 {sy}) translate({-cx} {-cy})"' if sy != 1 else ""
        self.defs.append(f'<radialGradient id="{gid}" gradientUnits="userSpaceOnUse" cx="{cx}" cy="{cy}" '
                         f'r="{r}"{tf}>{s}</radialGradient>')
        return f"url(#{gid})"

    def add(self, s):
        self.body.append(s)

    def rect(self, fill, x=0, y=0, w=W, h=H, extra=""):
        self.add(f'<rect x="{f(x)}" y="{f(y)}" width="{f(w)}" height="{f(h)}" fill="{fill}" {extra}/>')

    def glow(self, cx, cy, r, color, a=1.0, sy=1.0):
        g = self.rad([(0, color, a), (0.3, color, a * 0.62), (0.65, color, a * 0.22), (1, color, 0)], cx, cy, r, sy)
        self.add(f'<ellipse cx="{f(cx)}" cy="{f(cy)}" rx="{f(r)}" ry="{f(r * sy)}" fill="{g}"/>')

    def ridge(self, base, amp, fill, rough=0.55, step=8, x0=-20, x1=W + 20, bottom=H + 10, extra=""):
        # Midpoint displacement: a skyline of hills or mesas.
        n = 1
        while n * step < (x1 - x0):
            n *= 2
        ys = [0.0] * (n + 1)
        ys[0], ys[n] = self.rng.uniform(-amp, amp), self.rng.uniform(-amp, amp)
        size, scale = n, amp
        while size > 1:
            half = size // 2
            for i in range(half, n, size):
                ys[i] = (ys[i - half] + ys[i + half]) / 2 + self.rng.uniform(-scale, scale)
            size, scale = half, scale * rough
        dx = (x1 - x0) / n
        pts = " ".join(f"{f(x0 + i * dx)},{f(base - y)}" for i, y in enumerate(ys))
        self.add(f'<polygon points="{f(x0)},{bottom} {pts} {f(x1)},{bottom}" fill="{fill}" {extra}/>')

    def mesa(self, x, w, top, base, fill):
        # A flat-topped butte with slanted, stepped sides.
        r = self.rng
        pts = [(x, base), (x + w * 0.08, top + (base - top) * 0.45), (x + w * 0.14, top + (base - top) * 0.35),
               (x + w * 0.2, top + 4), (x + w * 0.78, top + r.uniform(-6, 6)), (x + w * 0.84, top + (base - top) * 0.3),
               (x + w * 0.9, top + (base - top) * 0.4), (x + w, base)]
        self.add('<polygon points="' + " ".join(f"{f(a)},{f(b)}" for a, b in pts) + f'" fill="{fill}"/>')

    def ruins(self, x0, x1, base, hmin, hmax, fill, gap=(6, 26)):
        r = self.rng
        x = x0
        parts = []
        while x < x1:
            w = r.uniform(18, 64)
            h = r.uniform(hmin, hmax)
            top = base - h
            # Broken tops: a jagged edge with a bite out of it.
            jag = [(x, base), (x, top + r.uniform(0, 10)), (x + w * 0.3, top + r.uniform(-4, 14)),
                   (x + w * 0.45, top + r.uniform(10, 30)), (x + w * 0.6, top + r.uniform(-2, 8)),
                   (x + w, top + r.uniform(4, 22)), (x + w, base)]
            parts.append('<polygon points="' + " ".join(f"{f(a)},{f(b)}" for a, b in jag) + '"/>')
            if r.random() < 0.35:  # a crane or mast
                mx = x + w * r.uniform(0.2, 0.8)
                parts.append(f'<rect x="{f(mx)}" y="{f(top - h * 0.5)}" width="2.5" height="{f(h * 0.5)}"/>')
            x += w + r.uniform(*gap)
        self.add(f'<g fill="{fill}">{"".join(parts)}</g>')

    def haze(self, color, opacity, y0, y1, freq="0.0025 0.012", seed=None, octaves=4, contrast=1.6, lift=-0.35):
        fid = self.uid("hz")
        seed = self.rng.randint(1, 999) if seed is None else seed
        r, g, b = (int(color[i:i + 2], 16) / 255 for i in (1, 3, 5))
        self.defs.append(
            f'<filter id="{fid}" x="0" y="0" width="100%" height="100%" filterUnits="userSpaceOnUse" '
            f'color-interpolation-filters="sRGB">'
            f'<feTurbulence type="fractalNoise" baseFrequency="{freq}" numOctaves="{octaves}" seed="{seed}"/>'
            f'<feColorMatrix type="matrix" values="0 0 0 0 {r:.3f} 0 0 0 0 {g:.3f} 0 0 0 0 {b:.3f} '
            f'{contrast} 0 0 0 {lift}"/></filter>')
        mid = self.lin([(0, "#fff", 0), (0.4, "#fff", 1), (0.7, "#fff", 1), (1, "#fff", 0)])
        mid_id = self.uid("m")
        self.defs.append(f'<mask id="{mid_id}"><rect x="0" y="{f(y0)}" width="{W}" height="{f(y1 - y0)}" '
                         f'fill="{mid}"/></mask>')
        self.add(f'<rect x="0" y="{f(y0)}" width="{W}" height="{f(y1 - y0)}" filter="url(#{fid})" '
                 f'mask="url(#{mid_id})" opacity="{opacity}"/>')

    def stars(self, count, y1, color="#f3ead6"):
        r = self.rng
        s = "".join(f'<circle cx="{f(r.uniform(0, W))}" cy="{f(r.uniform(0, y1) ** 1.0)}" r="{f(r.uniform(0.5, 1.5))}" '
                    f'opacity="{f(r.uniform(0.15, 0.85))}"/>' for _ in range(count))
        self.add(f'<g fill="{color}">{s}</g>')

    def bokeh(self, count, x0, x1, y0, y1, colors, rmin=6, rmax=40, amin=0.08, amax=0.35):
        r = self.rng
        for _ in range(count):
            cx, cy = r.uniform(x0, x1), r.uniform(y0, y1)
            rr = r.uniform(rmin, rmax)
            self.glow(cx, cy, rr, r.choice(colors), r.uniform(amin, amax))

    def vignette(self, strength=0.55):
        g = self.rad([(0, "#000", 0), (0.6, "#000", 0), (1, "#000", strength)], W / 2, H * 0.45, W * 0.75, 0.8)
        self.rect(g)

    def svg(self):
        return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">'
                f'<defs>{"".join(self.defs)}</defs>{"".join(self.body)}</svg>')


def quillmar():
    # Dusk over the Briskel: the road out of Revizir 9 toward a broken skyline. The sun sits left of
    # centre, where the stage leaves the picture open between the title and the notes.
    s = Scene(9)
    s.rect(s.lin([(0, "#222b3f", 1), (0.3, "#5a4452", 1), (0.5, "#b8664a", 1), (0.62, "#eea25a", 1),
                  (0.7, "#f8d08a", 1)]))
    s.glow(640, 590, 720, "#ffc070", 0.75, 0.5)
    s.glow(640, 600, 80, "#fff4d8", 1)
    s.haze("#ffd7a8", 0.6, 120, 520, freq="0.0016 0.009")
    s.haze("#5a3a4a", 0.35, 0, 260, freq="0.002 0.008")
    s.mesa(-120, 440, 470, 640, "#6a4034")
    s.mesa(1120, 520, 430, 640, "#6e4436")
    s.ruins(300, 1000, 628, 40, 190, "#56342a")
    # A radio mast left standing, guy wires and all.
    s.add('<g stroke="#6a3e30" fill="none"><path d="M860 628 L872 300 L884 628" stroke-width="5"/>'
          '<path d="M872 300 L800 628 M872 300 L944 628 M866 420 L878 420 M864 520 L880 520" stroke-width="1.5"/>'
          '</g>')
    s.add('<circle cx="872" cy="298" r="4" fill="#ff5a36"/>')
    s.glow(872, 298, 24, "#ff5a36", 0.6)
    s.haze("#ffcf9a", 0.45, 430, 660, freq="0.004 0.03")
    s.ridge(632, 14, "#5e3a2e", rough=0.6)
    s.ridge(668, 22, "#3a241c", rough=0.5)
    # The road: a worn strip running to the sun.
    road = s.lin([(0, "#8a6248", 1), (1, "#2a1c15", 1)])
    s.add(f'<polygon points="624,660 656,660 1180,900 120,900" fill="{road}"/>')
    s.add('<polygon points="638,662 642,662 668,900 648,900" fill="#f0c080" opacity=".35"/>')
    s.glow(640, 700, 300, "#ffb060", 0.3, 0.4)
    # A walker on the road with a long shadow.
    s.add('<g transform="translate(700 770)" fill="#120b08"><ellipse cx="0" cy="-62" rx="7" ry="8"/>'
          '<path d="M-10-54h20l4 34h-6l-2 26h-5l-1-24h-1l-1 24h-5l-2-26h-6z"/>'
          '<rect x="-17" y="-52" width="7" height="24" rx="2"/></g>')
    s.add('<polygon points="694,776 706,776 880,826 860,830" fill="#120b08" opacity=".45"/>')
    s.ridge(800, 26, "#22150f", rough=0.55, x1=200, bottom=910)
    s.ridge(810, 22, "#22150f", rough=0.55, x0=1160, x1=1620)
    s.haze("#3a2418", 0.5, 720, 900, freq="0.006 0.02")
    s.vignette(0.5)
    return s


def racing():
    # A desert highway at sundown, telegraph poles counting down to the horizon.
    s = Scene(23)
    s.rect(s.lin([(0, "#20242c", 1), (0.45, "#6a4c3c", 1), (0.62, "#d08a4c", 1), (0.68, "#f2c07a", 1)]))
    s.glow(800, 520, 600, "#ffc27a", 0.5, 0.45)
    s.glow(800, 540, 60, "#fff4d6", 0.9)
    s.haze("#f4c690", 0.4, 250, 560, freq="0.0012 0.01")
    s.ridge(560, 28, "#6b4b3b", rough=0.62)
    s.ridge(585, 14, "#4a3429", rough=0.5)
    sand = s.lin([(0, "#6e4c36", 1), (1, "#1e1510", 1)])
    s.rect(sand, 0, 590, W, 310)
    road = s.lin([(0, "#3b3532", 1), (1, "#141110", 1)])
    s.add(f'<polygon points="785,590 815,590 1500,900 100,900" fill="{road}"/>')
    for i in range(14):
        t0, t1 = (i / 14) ** 2.2, ((i + 0.45) / 14) ** 2.2
        y0, y1 = 590 + 310 * t0, 590 + 310 * t1
        w0, w1 = 1 + 10 * t0, 1 + 10 * t1
        s.add(f'<polygon points="{f(800 - w0)},{f(y0)} {f(800 + w0)},{f(y0)} {f(800 + w1)},{f(y1)} '
              f'{f(800 - w1)},{f(y1)}" fill="#e8d29a" opacity=".85"/>')
    for side in (-1, 1):
        for i in range(9):
            t = (i + 1) / 9
            t = t ** 2
            x = 800 + side * (40 + 900 * t)
            y = 590 + 320 * t
            h = 14 + 330 * t
            wpole = 1.2 + 7 * t
            s.add(f'<rect x="{f(x - wpole / 2)}" y="{f(y - h)}" width="{f(wpole)}" height="{f(h)}" fill="#140e0b"/>')
            s.add(f'<rect x="{f(x - 8 - 40 * t)}" y="{f(y - h + 6 * t)}" width="{f(16 + 80 * t)}" '
                  f'height="{f(1 + 5 * t)}" fill="#140e0b"/>')
    # Speed: long streaks over the road.
    for _ in range(40):
        y = s.rng.uniform(610, 900)
        x = s.rng.uniform(0, W)
        ln = s.rng.uniform(120, 420)
        s.add(f'<rect x="{f(x)}" y="{f(y)}" width="{f(ln)}" height="{f(s.rng.uniform(1, 2.5))}" fill="#f7d9a6" '
              f'opacity="{f(s.rng.uniform(0.05, 0.18))}"/>')
    # A low car, tail lights burning.
    s.add('<g transform="translate(800 760)"><path d="M-150 30 L-140 -8 L-80 -22 L-40 -52 L60 -52 L105 -22 '
          'L150 -10 L156 30 Z" fill="#0c0a09"/><rect x="-140" y="-6" width="48" height="8" fill="#ff3b24"/>'
          '<rect x="96" y="-6" width="48" height="8" fill="#ff3b24"/></g>')
    s.glow(684, 758, 70, "#ff4a2a", 0.55, 0.5)
    s.glow(920, 758, 70, "#ff4a2a", 0.55, 0.5)
    s.haze("#c38a5a", 0.35, 560, 900, freq="0.004 0.03")
    s.vignette(0.7)
    return s


def casino_ext():
    # The Copper Rail at blue hour: a neon arrow over a roadhouse in the dunes.
    s = Scene(31)
    s.rect(s.lin([(0, "#0c1430", 1), (0.45, "#2c2a58", 1), (0.62, "#7a4064", 1), (0.72, "#e07a4a", 1),
                  (0.76, "#f6b068", 1)]))
    s.glow(560, 660, 800, "#ff9a5a", 0.5, 0.3)
    s.stars(200, 380)
    s.haze("#b07aa8", 0.3, 260, 620, freq="0.0018 0.01")
    s.ridge(650, 26, "#2a2040", rough=0.6)
    s.ridge(675, 12, "#1c1626", rough=0.5)
    s.rect(s.lin([(0, "#2a1c18", 1), (1, "#0c0807", 1)]), 0, 680, W, 220)
    # The roadhouse, its copper trim catching the sign.
    s.add('<polygon points="220,690 220,470 330,420 980,420 1090,470 1090,690" fill="#1a1210"/>')
    s.add('<polygon points="330,420 980,420 1090,470 220,470" fill="#2c1c16"/>')
    s.add('<rect x="220" y="466" width="870" height="6" fill="#d08a4a"/>')
    s.add('<rect x="180" y="660" width="950" height="40" fill="#120c0a"/>')
    for i in range(8):
        x = 265 + i * 100
        if i in (3, 4):
            continue
        s.add(f'<rect x="{x}" y="505" width="56" height="76" fill="#f6b25a"/>')
        s.add(f'<path d="M{x + 28} 505 v76 M{x} 543 h56" stroke="#5a2a14" stroke-width="4"/>')
        s.glow(x + 28, 543, 90, "#ffb15c", 0.35)
    s.add('<rect x="565" y="560" width="170" height="120" fill="#ffd58e"/>')
    s.add('<path d="M650 560 v120" stroke="#7a4a24" stroke-width="5"/>')
    s.glow(650, 690, 520, "#ffb15c", 0.55, 0.35)
    # The sign: an arrow of red neon with a row of bulbs, on a mast.
    s.add('<rect x="955" y="150" width="14" height="540" fill="#140c0a"/>')
    arrow = "M540 150 H1000 V250 H760 L700 316 L640 250 H540 Z"
    s.glow(760, 215, 520, "#ff5a36", 0.6, 0.5)
    s.add(f'<path d="{arrow}" fill="#3a120c" stroke="#ff6a3d" stroke-width="9" stroke-linejoin="round"/>')
    s.add(f'<path d="{arrow}" fill="none" stroke="#ffe2c8" stroke-width="2.5" stroke-linejoin="round"/>')
    for i in range(31):
        x = 560 + i * 14
        s.add(f'<circle cx="{x}" cy="172" r="4" fill="#fff3c8"/><circle cx="{x}" cy="228" r="4" fill="#fff3c8"/>')
    s.add('<g fill="none" stroke="#6af2dc" stroke-width="8" stroke-linecap="round">'
          '<path d="M590 200 h60 M670 200 h50 M740 200 h80 M840 200 h50 M910 200 h60"/></g>')
    s.glow(780, 200, 320, "#52e0c8", 0.4, 0.3)
    # Parked cars, their chrome catching the light.
    for x in (1220, 1330, 140):
        s.add(f'<path d="M{x - 60} 760 l10 -26 l30 -12 h48 l26 12 l12 26 z" fill="#0d0908"/>')
        s.add(f'<path d="M{x - 40} 730 h80" stroke="#ffb87a" stroke-width="2" opacity=".6"/>')
    s.glow(1450, 770, 160, "#fff0c8", 0.35, 0.35)
    s.haze("#3a2430", 0.4, 660, 900, freq="0.004 0.02")
    s.vignette(0.5)
    return s


def casino_floor():
    # The gaming floor: green tables under hanging lamps, the room lost in warm dark.
    s = Scene(47)
    s.rect(s.lin([(0, "#2e1c12", 1), (0.5, "#4a2a1a", 1), (1, "#160c08", 1)]))
    s.glow(700, 320, 1000, "#ff9a4a", 0.35, 0.4)
    s.bokeh(60, 0, W, 60, 420, ["#ffb45e", "#ffd38c", "#ff7a3d"], 8, 36, 0.08, 0.3)
    s.rect(s.lin([(0, "#2a1a12", 1), (1, "#120b08", 1)]), 0, 430, W, 470)
    # Carpet pattern by noise.
    s.haze("#5a2a1a", 0.5, 430, 900, freq="0.02 0.06", octaves=2, contrast=2.2, lift=-0.9)
    tables = [(300, 560, 230), (760, 500, 200), (1250, 580, 240), (520, 780, 300), (1080, 800, 320)]
    for cx, cy, r in tables:
        s.add(f'<ellipse cx="{cx}" cy="{cy + r * 0.08}" rx="{r * 1.06}" ry="{r * 0.36}" fill="#050302" opacity=".7"/>')
        s.add(f'<ellipse cx="{cx}" cy="{cy}" rx="{r}" ry="{r * 0.32}" fill="#5b3520"/>')
        felt = s.rad([(0, "#3d9a6a", 1), (0.7, "#1f5e3f", 1), (1, "#153f2b", 1)], cx, cy, r * 0.88, 0.32)
        s.add(f'<ellipse cx="{cx}" cy="{cy}" rx="{r * 0.88}" ry="{r * 0.27}" fill="{felt}"/>')
        s.add(f'<ellipse cx="{cx}" cy="{cy}" rx="{r * 0.6}" ry="{r * 0.17}" fill="none" stroke="#cfe9c9" '
              f'stroke-opacity=".35" stroke-width="2"/>')
        for k in range(5):
            a = math.pi * (0.15 + 0.7 * k / 4)
            x = cx + math.cos(a) * r * 0.45
            y = cy + math.sin(a) * r * 0.12
            s.add(f'<ellipse cx="{f(x)}" cy="{f(y)}" rx="9" ry="4" fill="{["#c0412b", "#ece3cf", "#1f6b4a"][k % 3]}"/>')
        # The lamp above and its pool of light.
        s.add(f'<rect x="{cx - 1}" y="0" width="2" height="{cy - r * 0.9}" fill="#0a0605"/>')
        s.add(f'<path d="M{cx - 60} {cy - r * 0.9} L{cx + 60} {cy - r * 0.9} L{cx + 40} {cy - r * 0.9 - 26} '
              f'L{cx - 40} {cy - r * 0.9 - 26} Z" fill="#1a100b"/>')
        s.glow(cx, cy - r * 0.9, 120, "#ffd890", 0.85, 0.35)
        s.glow(cx, cy, r * 1.1, "#ffcf7a", 0.22, 0.35)
        cone = s.lin([(0, "#ffd890", 0.22), (1, "#ffd890", 0)])
        s.add(f'<polygon points="{cx - 55},{cy - r * 0.9} {cx + 55},{cy - r * 0.9} {cx + r},{cy} {cx - r},{cy}" '
              f'fill="{cone}"/>')
    s.vignette(0.8)
    return s


def casino_reels():
    # A slot machine's three windows, close and warm.
    s = Scene(53)
    s.rect(s.lin([(0, "#3a1a10", 1), (1, "#120806", 1)]))
    s.glow(800, 450, 900, "#ff7a3d", 0.3, 0.5)
    s.bokeh(50, 0, W, 0, H, ["#ff8a3d", "#ffcf6e", "#ff4a3a"], 10, 60, 0.05, 0.25)
    chrome = s.lin([(0, "#efe4cf", 1), (0.4, "#8c7a62", 1), (0.6, "#d9c6a2", 1), (1, "#5a4a38", 1)])
    s.add(f'<rect x="190" y="150" width="1220" height="600" rx="26" fill="{chrome}"/>')
    s.add('<rect x="214" y="174" width="1172" height="552" rx="16" fill="#2a140e"/>')
    symbols = ["seven", "bar", "cherry", "bell", "bolt"]
    for i in range(3):
        x = 260 + i * 370
        glass = s.lin([(0, "#7a6a58", 1), (0.15, "#f6eddc", 1), (0.85, "#f6eddc", 1), (1, "#7a6a58", 1)])
        s.add(f'<rect x="{x}" y="220" width="340" height="460" rx="8" fill="{glass}"/>')
        for j, yc in enumerate((240, 450, 660)):
            sym = symbols[(i * 2 + j) % len(symbols)]
            cx = x + 170
            op = 1 if j == 1 else 0.45
            if sym == "seven":
                s.add(f'<path d="M{cx - 60} {yc - 60} h120 l-70 140 h-40 l62 -108 h-72 z" fill="#c0412b" opacity="{op}"/>')
            elif sym == "bar":
                s.add(f'<rect x="{cx - 80}" y="{yc - 30}" width="160" height="60" rx="6" fill="#2b241b" opacity="{op}"/>'
                      f'<rect x="{cx - 64}" y="{yc - 12}" width="128" height="24" fill="#d8c49a" opacity="{op}"/>')
            elif sym == "cherry":
                s.add(f'<g opacity="{op}"><path d="M{cx - 10} {yc - 70} q40 10 50 80 M{cx - 10} {yc - 70} q-40 30 -35 80" '
                      f'stroke="#2f6b3a" stroke-width="8" fill="none"/><circle cx="{cx - 45}" cy="{yc + 20}" r="34" '
                      f'fill="#b5262a"/><circle cx="{cx + 40}" cy="{yc + 20}" r="34" fill="#c9302c"/></g>')
            elif sym == "bell":
                s.add(f'<path d="M{cx} {yc - 70} c-50 0 -55 50 -60 90 l-16 24 h152 l-16 -24 c-5 -40 -10 -90 -60 -90 z" '
                      f'fill="#e3b21a" opacity="{op}"/><circle cx="{cx}" cy="{yc + 54}" r="14" fill="#9a6e12" opacity="{op}"/>')
            else:
                s.add(f'<path d="M{cx + 20} {yc - 80} L{cx - 50} {yc + 10} H{cx} L{cx - 20} {yc + 80} L{cx + 55} {yc - 20} '
                      f'H{cx + 5} Z" fill="#1f6b4a" opacity="{op}"/>')
        shade = s.lin([(0, "#000", 0.6), (0.25, "#000", 0), (0.75, "#000", 0), (1, "#000", 0.6)])
        s.add(f'<rect x="{x}" y="220" width="340" height="460" rx="8" fill="{shade}"/>')
    s.add('<rect x="214" y="444" width="1172" height="12" fill="#c0412b" opacity=".7"/>')
    s.glow(800, 450, 700, "#ff6a3d", 0.12, 0.15)
    for i in range(30):
        x = 230 + i * 39
        s.add(f'<circle cx="{x}" cy="196" r="6" fill="#fff0c0"/>')
        s.add(f'<circle cx="{x}" cy="704" r="6" fill="#fff0c0"/>')
    s.glow(800, 196, 640, "#ffd27a", 0.15, 0.08)
    s.vignette(0.85)
    return s


def casino_wheel():
    # The wheel, seen from the rail: red, black and one green under a brass cone.
    s = Scene(61)
    s.rect(s.rad([(0, "#4a2a18", 1), (1, "#0e0806", 1)], 800, 480, 900, 0.7))
    s.rect(s.lin([(0, "#0e3a27", 1), (1, "#082216", 1)]), 0, 620, W, 280)
    g = '<g transform="translate(800 470) scale(1 .52)">'
    g += '<circle r="560" fill="#2a160d"/>'
    g += '<circle r="520" fill="#6b3b1c"/><circle r="470" fill="#3d200f"/>'
    n = 37
    for i in range(n):
        a0 = 2 * math.pi * i / n
        a1 = 2 * math.pi * (i + 1) / n
        col = "#1f7a4d" if i == 0 else ("#b32c22" if i % 2 else "#15100d")
        p = (f"M{f(300 * math.cos(a0))} {f(300 * math.sin(a0))} L{f(440 * math.cos(a0))} {f(440 * math.sin(a0))} "
             f"A440 440 0 0 1 {f(440 * math.cos(a1))} {f(440 * math.sin(a1))} L{f(300 * math.cos(a1))} "
             f"{f(300 * math.sin(a1))} A300 300 0 0 0 {f(300 * math.cos(a0))} {f(300 * math.sin(a0))}Z")
        g += f'<path d="{p}" fill="{col}"/>'
        g += (f'<line x1="{f(300 * math.cos(a0))}" y1="{f(300 * math.sin(a0))}" x2="{f(440 * math.cos(a0))}" '
              f'y2="{f(440 * math.sin(a0))}" stroke="#d9b46a" stroke-width="3"/>')
    g += '<circle r="300" fill="#5a3218"/>'
    cone = s.rad([(0, "#f2d08a", 1), (0.5, "#b07a32", 1), (1, "#4a2c12", 1)], 0, 0, 300)
    g += f'<circle r="240" fill="{cone}"/>'
    for i in range(4):
        a = i * math.pi / 2 + 0.4
        g += (f'<line x1="0" y1="0" x2="{f(230 * math.cos(a))}" y2="{f(230 * math.sin(a))}" stroke="#f6dfa6" '
              f'stroke-width="14" stroke-linecap="round"/>')
    g += '<circle r="40" fill="#f6dfa6"/><circle r="520" fill="none" stroke="#e6c27a" stroke-width="4" opacity=".6"/>'
    g += '</g>'
    s.add(g)
    s.add('<circle cx="1030" cy="376" r="13" fill="#fbf4e6"/>')
    s.glow(1026, 372, 40, "#ffffff", 0.5)
    s.glow(800, 300, 800, "#ffd79a", 0.35, 0.45)
    s.vignette(0.85)
    return s


def casino_pool():
    # The pool at night: lit water, a tiled edge and the neon on the wall.
    s = Scene(71)
    s.rect(s.lin([(0, "#070a18", 1), (0.45, "#1c2440", 1)]))
    s.stars(120, 260)
    s.add('<rect x="0" y="170" width="1600" height="240" fill="#161015"/>')
    for i in range(7):
        s.add(f'<rect x="{120 + i * 210}" y="230" width="110" height="120" fill="#e59a4a" opacity=".7"/>')
        s.glow(175 + i * 210, 290, 110, "#ffae5c", 0.2)
    s.add('<path d="M540 205 h520" stroke="#ff4fa0" stroke-width="8" stroke-linecap="round"/>')
    s.glow(800, 205, 320, "#ff4fa0", 0.3, 0.25)
    s.rect("#2a2420", 0, 410, W, 60)
    s.add(f'<rect x="0" y="410" width="{W}" height="6" fill="#d8c49a" opacity=".5"/>')
    water = s.lin([(0, "#0f8a9a", 1), (0.5, "#0a5a72", 1), (1, "#062d44", 1)])
    s.rect(water, 0, 470, W, 430)
    # Caustics: bright veins over the water, from noise.
    s.haze("#9af2f0", 0.4, 470, 900, freq="0.004 0.02", octaves=3, contrast=5, lift=-2.6)
    s.haze("#e8fffb", 0.25, 470, 900, freq="0.006 0.035", octaves=2, contrast=6, lift=-3.4)
    # Reflections of the windows and the neon.
    for i in range(7):
        s.add(f'<rect x="{130 + i * 210}" y="490" width="90" height="260" fill="#ffb35c" opacity=".12"/>')
    s.add('<rect x="560" y="480" width="480" height="160" fill="#ff4fa0" opacity=".1"/>')
    s.glow(800, 700, 500, "#5ff2e6", 0.18, 0.4)
    # A lounger and a palm's shadow on the near side.
    s.add('<path d="M1180 880 l60 -90 h220 l10 20 h-210 l-50 70 z" fill="#070606"/>')
    s.vignette(0.75)
    return s


def casino_bar():
    # The bar: bottles against a lit back wall, a copper rail along the counter.
    s = Scene(83)
    s.rect(s.lin([(0, "#1a0f0a", 1), (1, "#0b0605", 1)]))
    s.glow(800, 320, 900, "#ffb462", 0.75, 0.42)
    s.glow(400, 330, 300, "#ff8a4a", 0.3, 0.6)
    s.glow(1250, 330, 300, "#ffc47a", 0.3, 0.6)
    for shelf_y in (230, 400):
        s.add(f'<rect x="120" y="{shelf_y}" width="1360" height="10" fill="#3a2414"/>')
        x = 140
        while x < 1460:
            w = s.rng.uniform(26, 44)
            h = s.rng.uniform(90, 140)
            col = s.rng.choice(["#7a3a14", "#2f5a2a", "#a86a1c", "#5a1a1a", "#c9a24a", "#2a3f5a"])
            y = shelf_y - h
            neck = w * 0.32
            s.add(f'<path d="M{f(x)} {shelf_y} v{f(-h * 0.62)} q0 -{f(h * 0.12)} {f(w / 2 - neck / 2)} -{f(h * 0.2)} '
                  f'v-{f(h * 0.18)} h{f(neck)} v{f(h * 0.18)} q{f(w / 2 - neck / 2)} {f(h * 0.08)} {f(w / 2 - neck / 2)} '
                  f'{f(h * 0.2)} v{f(h * 0.62)} z" fill="{col}" opacity=".88"/>')
            s.add(f'<rect x="{f(x + w * 0.18)}" y="{f(y + h * 0.45)}" width="{f(w * 0.12)}" height="{f(h * 0.45)}" '
                  f'fill="#fff3d6" opacity=".35"/>')
            x += w + s.rng.uniform(6, 18)
    s.bokeh(30, 0, W, 40, 460, ["#ffd38c", "#ff9a4a"], 8, 30, 0.08, 0.3)
    # The counter.
    top = s.lin([(0, "#6b3b1c", 1), (1, "#2a160b", 1)])
    s.add(f'<polygon points="0,560 1600,560 1600,640 0,640" fill="{top}"/>')
    s.add('<rect x="0" y="556" width="1600" height="8" fill="#e0a060" opacity=".7"/>')
    s.rect(s.lin([(0, "#1e110a", 1), (1, "#080504", 1)]), 0, 640, W, 260)
    s.add('<rect x="0" y="800" width="1600" height="12" fill="#c07a3a"/>')
    s.add('<rect x="0" y="812" width="1600" height="4" fill="#3a2010"/>')
    for x in (260, 620, 980, 1340):
        s.add(f'<rect x="{x - 4}" y="700" width="8" height="200" fill="#0a0605"/>'
              f'<ellipse cx="{x}" cy="700" rx="70" ry="16" fill="#3a1a12"/>'
              f'<ellipse cx="{x}" cy="696" rx="70" ry="14" fill="#6a2a1e"/>')
    # A glass on the counter catching the light.
    s.add('<path d="M900 556 l-12 -70 h64 l-12 70 z" fill="#ffd9a0" opacity=".35"/>'
          '<path d="M892 500 h56" stroke="#fff0d0" stroke-width="2" opacity=".6"/>')
    s.vignette(0.8)
    return s


def casino_cage():
    # The cashier's cage: brass bars, a lamp, stacks of chips behind the glass.
    s = Scene(97)
    s.rect(s.lin([(0, "#1c120c", 1), (1, "#090605", 1)]))
    s.glow(800, 380, 800, "#ffcf84", 0.75, 0.6)
    # Chip stacks behind the bars.
    for k, (x, n, col) in enumerate([(560, 14, "#c0412b"), (640, 10, "#ece3cf"), (720, 17, "#1f6b4a"),
                                     (900, 12, "#2b241b"), (980, 16, "#c0412b"), (1060, 9, "#1f6b4a")]):
        for i in range(n):
            y = 600 - i * 12
            s.add(f'<ellipse cx="{x}" cy="{y}" rx="34" ry="10" fill="{col}" stroke="#000" stroke-opacity=".35"/>')
        s.add(f'<ellipse cx="{x}" cy="{600 - (n - 1) * 12}" rx="20" ry="5" fill="#fff" opacity=".18"/>')
    s.add('<rect x="300" y="600" width="1000" height="30" fill="#5a3418"/>')
    s.add('<rect x="300" y="596" width="1000" height="6" fill="#e2a864" opacity=".8"/>')
    # The bars.
    brass = s.lin([(0, "#5a3a14", 1), (0.45, "#f2d08a", 1), (1, "#6a4418", 1)], 0, 0, 1, 0)
    for i in range(17):
        x = 300 + i * 62
        s.add(f'<rect x="{x}" y="120" width="12" height="480" fill="{brass}"/>')
    s.add(f'<rect x="290" y="110" width="1020" height="20" fill="#8a5a24"/>')
    s.add(f'<rect x="290" y="330" width="1020" height="10" fill="#8a5a24"/>')
    # The window gap with its lamp.
    s.add('<path d="M700 600 v-110 a100 100 0 0 1 200 0 v110 z" fill="#000" opacity=".25"/>')
    s.add('<path d="M760 60 h80 l30 50 h-140 z" fill="#1f3a2a"/>')
    s.glow(800, 116, 160, "#ffe2a0", 0.6, 0.4)
    s.rect(s.lin([(0, "#2a170b", 1), (1, "#0a0604", 1)]), 0, 630, W, 270)
    s.add('<rect x="0" y="630" width="1600" height="6" fill="#d09050" opacity=".6"/>')
    s.vignette(0.85)
    return s


def casino_porch():
    # The front porch at last light: lanterns on a wire, posts, the dunes going blue.
    s = Scene(101)
    s.rect(s.lin([(0, "#1c2238", 1), (0.5, "#5a3a4a", 1), (0.72, "#d9874a", 1), (0.8, "#f2b56a", 1)]))
    s.glow(1120, 640, 420, "#ffc27a", 0.45, 0.45)
    s.ridge(650, 24, "#4a3040", rough=0.6)
    s.ridge(690, 16, "#2a1c24", rough=0.5)
    s.rect(s.lin([(0, "#3a2418", 1), (1, "#120a07", 1)]), 0, 720, W, 180)
    for i in range(12):
        s.add(f'<rect x="0" y="{728 + i * 15}" width="1600" height="2" fill="#0a0604" opacity=".5"/>')
    # Roof, posts, railing.
    s.add('<polygon points="0,0 1600,0 1600,90 0,150" fill="#120b08"/>')
    s.add('<rect x="0" y="140" width="1600" height="18" fill="#1a100b" transform="rotate(-2.2 800 150)"/>')
    for x in (90, 560, 1040, 1500):
        s.add(f'<rect x="{x}" y="100" width="34" height="640" fill="#150d09"/>')
    s.add('<rect x="0" y="600" width="1600" height="14" fill="#1a100b"/><rect x="0" y="690" width="1600" height="12" '
          'fill="#1a100b"/>')
    for i in range(40):
        s.add(f'<rect x="{i * 40 + 8}" y="614" width="8" height="78" fill="#1a100b"/>')
    # Lanterns hung on a sagging wire.
    pts = []
    for span in ((124, 560), (594, 1040), (1074, 1500)):
        x0, x1 = span
        for k in range(5):
            t = (k + 0.5) / 5
            x = x0 + (x1 - x0) * t
            y = 190 + 70 * 4 * t * (1 - t)
            pts.append((x, y))
        s.add(f'<path d="M{x0} 180 Q{(x0 + x1) / 2} 320 {x1} 180" stroke="#0a0604" stroke-width="2" fill="none"/>')
    for x, y in pts:
        s.glow(x, y + 14, 60, "#ffb14a", 0.45)
        s.add(f'<rect x="{f(x - 9)}" y="{f(y)}" width="18" height="26" rx="5" fill="#ffd88a"/>')
    # A rocking chair in silhouette.
    s.add('<g transform="translate(1240 710)" fill="#0c0706"><rect x="0" y="-160" width="10" height="160"/>'
          '<rect x="70" y="-70" width="10" height="70"/><rect x="0" y="-70" width="80" height="10"/>'
          '<path d="M-20 0 Q40 20 100 -4 L100 4 Q40 28 -20 8 Z"/></g>')
    s.vignette(0.75)
    return s


SCENES = {
    "quillmar": quillmar,
    "racing": racing,
    "casino_ext": casino_ext,
    "casino_floor": casino_floor,
    "casino_reels": casino_reels,
    "casino_wheel": casino_wheel,
    "casino_pool": casino_pool,
    "casino_bar": casino_bar,
    "casino_cage": casino_cage,
    "casino_porch": casino_porch,
}
