#!/usr/bin/python3
"""Joins the unicode-range subsets of one variable font back into one TTF.

pyftmerge refuses variable fonts, but the subsets come from one source font and share glyph names,
so the missing glyphs (outlines, metrics, variations) can be carried over by name. HVAR is dropped
because it indexes by glyph id; the advance variations stay in gvar's phantom points. Layout tables
come from the first subset, which is the one the page's own texts use.

usage: merge_variable.py OUT.ttf FIRST.ttf MORE.ttf...
"""
import copy
import sys

from fontTools.ttLib import TTFont


def merge(out, first, rest):
    base = TTFont(first)
    order = list(base.getGlyphOrder())
    have = set(order)
    glyf, hmtx, gvar = base["glyf"], base["hmtx"], base["gvar"]
    cmap = base["cmap"]
    for path in rest:
        more = TTFont(path)
        needed = []

        def want(name):
            if name in have or name in needed:
                return
            g = more["glyf"][name]
            if g.isComposite():
                for comp in g.components:
                    want(comp.glyphName)
            needed.append(name)

        for name in more.getGlyphOrder():
            want(name)
        for name in needed:
            glyf.glyphs[name] = copy.deepcopy(more["glyf"][name])
            hmtx.metrics[name] = more["hmtx"].metrics[name]
            gvar.variations[name] = copy.deepcopy(more["gvar"].variations.get(name, []))
            order.append(name)
            have.add(name)
        for table in more["cmap"].tables:
            target = cmap.getcmap(table.platformID, table.platEncID)
            if target is None:
                continue
            for code, name in table.cmap.items():
                target.cmap.setdefault(code, name)
    base.setGlyphOrder(order)
    glyf.glyphOrder = order
    if "HVAR" in base:
        del base["HVAR"]
    base.save(out)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    merge(sys.argv[1], sys.argv[2], sys.argv[3:])
