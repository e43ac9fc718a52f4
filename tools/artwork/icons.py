"""The page's SVG icons and rail tiles, written by hand as geometry."""
import math

NS = 'xmlns="http://www.w3.org/2000/svg"'

# Colour tokens of the style sheet; the chip adds its own greens.
PLATE, SEAM, WELL, BONE, DUST, PAPER, PAPER_EDGE, INK, DANGER, SOOT = (
    "#24201b", "#3a332b", "#0f0d0a", "#ece3cf", "#a89c86", "#d8c49a", "#b8a276", "#2b241b", "#c0412b",
    "#15120e")


def f(v):
    return f"{v:.2f}".rstrip("0").rstrip(".")


def gear():
    # Eight square teeth on a ring, with a hole: one path, even-odd.
    pts = []
    teeth = 8
    for i in range(teeth * 4):
        a = (i / (teeth * 4)) * 2 * math.pi - math.pi / 2 + math.pi / (teeth * 4)
        r = 10.6 if (i % 4) in (0, 1) else 7.9
        pts.append(f"{f(12 + r * math.cos(a))} {f(12 + r * math.sin(a))}")
    ring = "M" + "L".join(pts) + "Z"
    hole = "M15.2 12a3.2 3.2 0 1 0-6.4 0a3.2 3.2 0 1 0 6.4 0Z"
    return (f'<svg {NS} width="24" height="24" viewBox="0 0 24 24">'
            f'<path fill-rule="evenodd" d="{ring}{hole}"/></svg>\n')


def people():
    return (f'<svg {NS} width="24" height="24" viewBox="0 0 24 24">'
            '<circle cx="9" cy="7.5" r="3.6"/>'
            '<path d="M1.8 20.5c0-4.3 3.2-7.2 7.2-7.2s7.2 2.9 7.2 7.2Z"/>'
            '<circle cx="16.8" cy="8.6" r="2.9"/>'
            '<path d="M17.6 20.5h4.8c0-3.6-2.3-6.1-5.6-6.3c1.3 1.5 0.9 4.3 0.8 6.3Z"/></svg>\n')


def dots():
    return (f'<svg {NS} width="24" height="24" viewBox="0 0 24 24">'
            '<rect x="2.5" y="9.5" width="5" height="5"/><rect x="9.5" y="9.5" width="5" height="5"/>'
            '<rect x="16.5" y="9.5" width="5" height="5"/></svg>\n')


def close():
    return (f'<svg {NS} width="24" height="24" viewBox="0 0 24 24">'
            '<path d="M4 4L20 20M20 4L4 20" stroke="#000" stroke-width="3.2" stroke-linecap="square"/></svg>\n')


def frame(inner, rivets=True, fill=PLATE):
    # The shared tile frame: a plate with corners cut by 4, a seam edge and four rivets.
    plate = "M4.5 .5H59.5L63.5 4.5V59.5L59.5 63.5H4.5L.5 59.5V4.5Z"
    studs = "".join(f'<circle cx="{x}" cy="{y}" r="1.5" fill="{SEAM}"/><circle cx="{x - .4}" cy="{y - .4}" r=".6" '
                     f'fill="{DUST}" opacity=".5"/>' for x, y in ((6, 6), (58, 6), (6, 58), (58, 58))) if rivets else ""
    return (f'<svg {NS} width="64" height="64" viewBox="0 0 64 64">'
            f'<path d="{plate}" fill="{fill}" stroke="{SEAM}"/>{studs}{inner}</svg>\n')


# A manila tag on a string, tilted, with ink lines and a red stamp.
TAG = (
    '<path d="M11 9C16 12 19 14 22 18" fill="none" stroke="#8c7b5e" stroke-width="1.4" stroke-linecap="round"/>'
    '<g transform="rotate(-14 32 32)">'
    f'<path d="M22 14H46V50H22L16 44V20Z" fill="{PAPER}" stroke="{PAPER_EDGE}" stroke-width="1"/>'
    f'<circle cx="21.5" cy="23" r="2.6" fill="{PLATE}" stroke="{PAPER_EDGE}" stroke-width="1.2"/>'
    f'<path d="M27 22H42M27 27H40M27 32H42M27 37H36" stroke="{INK}" stroke-width="1.6" stroke-linecap="round"/>'
    f'<g transform="rotate(-8 37 43)" opacity=".9"><rect x="30.5" y="39.5" width="13" height="7" fill="none" '
    f'stroke="{DANGER}" stroke-width="1.6"/><path d="M33 43H41" stroke="{DANGER}" stroke-width="1.6"/></g>'
    '</g>')


def tile_quillmar():
    return frame(TAG)


def tile_racing():
    spokes = "".join(
        f'<path d="M{f(36 + 6 * math.cos(a))} {f(34 + 6 * math.sin(a))}L{f(36 + 13 * math.cos(a))} '
        f'{f(34 + 13 * math.sin(a))}" stroke="{DUST}" stroke-width="2.4" stroke-linecap="round"/>'
        for a in (i * math.pi / 3 + 0.3 for i in range(6)))
    inner = (
        f'<path d="M9 25H20M7 33H18M10 41H20" stroke="{DANGER}" stroke-width="2.6" stroke-linecap="round"/>'
        f'<circle cx="36" cy="34" r="18" fill="{WELL}" stroke="#4a4238" stroke-width="1"/>'
        f'<circle cx="36" cy="34" r="14.5" fill="none" stroke="{BONE}" stroke-width="2.2"/>'
        f'{spokes}'
        f'<circle cx="36" cy="34" r="5.5" fill="{DANGER}"/><circle cx="36" cy="34" r="1.8" fill="{SOOT}"/>')
    return frame(inner)


def tile_casinos():
    edge = "".join(
        f'<path d="M{f(32 + 15.5 * math.cos(a))} {f(32 + 15.5 * math.sin(a))}L{f(32 + 20 * math.cos(a))} '
        f'{f(32 + 20 * math.sin(a))}" stroke="{BONE}" stroke-width="4.6"/>'
        for a in (i * math.pi / 4 for i in range(8)))
    bolt = "M34.5 20L26 34H32L29.5 44L38.5 29.5H32.5Z"
    inner = (
        '<circle cx="32" cy="32" r="21" fill="#1f6b4a"/>'
        f'{edge}'
        '<circle cx="32" cy="32" r="21" fill="none" stroke="#0f3d2a" stroke-width="1"/>'
        '<circle cx="32" cy="32" r="14" fill="#2a8a60" stroke="#174f37" stroke-width="1.2"/>'
        '<circle cx="32" cy="32" r="11.5" fill="none" stroke="#8fd1ad" stroke-width=".8" stroke-dasharray="2 2"/>'
        f'<path d="{bolt}" fill="{BONE}" stroke="#0f3d2a" stroke-width=".8" stroke-linejoin="round"/>')
    return frame(inner)


def app_icon():
    # The program's icon: the main game's tag on a soot plate, without rivets so it holds up at 16 px.
    return frame(TAG, rivets=False, fill=SOOT).replace('width="64" height="64"', 'width="256" height="256"')


FILES = {
    "gear.svg": gear,
    "people.svg": people,
    "dots.svg": dots,
    "close.svg": close,
    "game_quillmar.svg": tile_quillmar,
    "game_racing.svg": tile_racing,
    "game_casinos.svg": tile_casinos,
}
