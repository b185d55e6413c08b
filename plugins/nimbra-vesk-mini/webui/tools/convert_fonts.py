#!/usr/bin/python3
"""Converts Debian's Inter OpenType/CFF fonts (package fonts-inter) to TrueType.

The page ships TrueType outlines; Debian ships Inter only as CFF. Run with Debian's
interpreter, which owns python3-fonttools:

    /usr/bin/python3 tools/convert_fonts.py [SOURCE_DIR] [OUT_DIR]

The cubic outlines become quadratic ones (fontTools cu2qu, max error 1 unit,
contours reversed for TrueType winding). Timestamps are kept from the source, so the
same input gives byte-identical output.
"""
import os
import sys

from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable

FONTS = [
    "Inter-Regular",
    "Inter-Italic",
    "Inter-Light",
    "Inter-LightItalic",
    "InterDisplay-Light",
]

MAX_ERR = 1.0
POST_FORMAT = 2.0
REVERSE_DIRECTION = True


def glyphs_to_quadratic(glyph_set, order):
    quad = {}
    for name in order:
        tt_pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(tt_pen, MAX_ERR, reverse_direction=REVERSE_DIRECTION))
        quad[name] = tt_pen.glyph()
    return quad


def otf_to_ttf(font):
    assert font.sfntVersion == "OTTO", "not a CFF font"
    order = font.getGlyphOrder()

    font["loca"] = newTable("loca")
    glyf = font["glyf"] = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = glyphs_to_quadratic(font.getGlyphSet(), order)
    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]
    glyf.compile(font)  # computes bounding boxes
    for name in order:
        glyf[name].recalcBounds(glyf)

    font["maxp"] = maxp = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    maxp.maxTwilightPoints = 0
    maxp.maxStorage = 0
    maxp.maxFunctionDefs = 0
    maxp.maxInstructionDefs = 0
    maxp.maxStackElements = 0
    maxp.maxSizeOfInstructions = 0
    maxp.maxComponentElements = max(
        len(g.components if hasattr(g, "components") else []) for g in glyf.glyphs.values()
    )
    maxp.compile(font)

    post = font["post"]
    post.formatType = POST_FORMAT
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order

    font["head"].glyphDataFormat = 0
    font.sfntVersion = "\000\001\000\000"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/opentype/inter"
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "public", "fonts")
    os.makedirs(out, exist_ok=True)
    for name in FONTS:
        font = TTFont(os.path.join(src, name + ".otf"), recalcTimestamp=False)
        otf_to_ttf(font)
        path = os.path.join(out, name + ".ttf")
        font.save(path)
        print(f"{path}: {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
