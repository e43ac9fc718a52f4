#!/usr/bin/python3
"""Draws the page's pictures into page/img/ and the program's icons into client/icons/: the SVG icons and
tiles, the packaging icons (PNG and a multi-size ICO), and the ten stage pictures as
WebP (each scene is drawn as SVG, rendered by rsvg-convert, given film grain by ImageMagick and
encoded by cwebp). Deterministic for a given set of tool versions; the results are committed, so the
build never runs this.

usage: make-artwork.py [NAME...]    (all when none given)
needs: librsvg2-bin, imagemagick, webp (Debian)
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import icons  # noqa: E402
import scenes  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "page", "img")
ICONS = os.path.join(ROOT, "client", "icons")
ICO_SIZES = (16, 24, 32, 48, 64, 256)
QUALITY = 74


def main(names):
    os.makedirs(OUT, exist_ok=True)
    for name, make in icons.FILES.items():
        with open(os.path.join(OUT, name), "w") as fh:
            fh.write(make())
    with tempfile.TemporaryDirectory() as tmp:
        if not names or "icons" in names:
            make_app_icons(tmp)
        for name, make in scenes.SCENES.items():
            if names and name not in names:
                continue
            svg = os.path.join(tmp, name + ".svg")
            png = os.path.join(tmp, name + ".png")
            grain = os.path.join(tmp, name + "-grain.png")
            with open(svg, "w") as fh:
                fh.write(make().svg())
            subprocess.run(["rsvg-convert", "-w", str(scenes.W), "-h", str(scenes.H), "-o", png, svg], check=True)
            # Fine monochrome grain keeps the gradients from banding and reads as film, not as noise.
            subprocess.run(["convert", png, "(", "+clone", "-seed", "7", "-attenuate", "0.5", "+noise", "Gaussian",
                            "-colorspace", "Gray", ")", "-compose", "overlay", "-define", "compose:args=18",
                            "-composite", "-depth", "8", grain], check=True)
            webp = os.path.join(OUT, name + ".webp")
            subprocess.run(["cwebp", "-quiet", "-q", str(QUALITY), "-m", "6", "-sharp_yuv", "-metadata", "none",
                            grain, "-o", webp], check=True)
            print(f"{name}.webp {os.path.getsize(webp):,} bytes")


def make_app_icons(tmp):
    os.makedirs(ICONS, exist_ok=True)
    svg = os.path.join(tmp, "icon.svg")
    with open(svg, "w") as fh:
        fh.write(icons.app_icon())

    def render(size, out):
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", out, svg], check=True)

    render(32, os.path.join(ICONS, "32x32.png"))
    render(128, os.path.join(ICONS, "128x128.png"))
    render(512, os.path.join(ICONS, "icon.png"))
    # Each size of the ICO drawn at its own size rather than scaled from one picture.
    parts = []
    for size in ICO_SIZES:
        parts.append(os.path.join(tmp, f"icon-{size}.png"))
        render(size, parts[-1])
    subprocess.run(["convert", *parts, os.path.join(ICONS, "icon.ico")], check=True)
    print("client/icons written")


if __name__ == "__main__":
    main(sys.argv[1:])
