#!/usr/bin/python3
"""Fills a folder with copies of a Debian font, each under a family name of its own, for measuring
what a desktop with many fonts costs (scripts/first-editor-open.sh).

    /usr/bin/python3 scripts/make-font-folder.py FOLDER [COUNT]     (default 1024)

The font is DejaVu Sans (fonts-dejavu-core) whole, 760 KB a copy (780 MB for 1,024), named
"Bench Sans 0001" ... ; a folder that already holds COUNT of them is left as it is.
"""

import os
import sys

from fontTools.ttLib import TTFont

SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make-font-folder.py FOLDER [COUNT]")
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 1024
    os.makedirs(folder, exist_ok=True)
    existing = [f for f in os.listdir(folder) if f.startswith("BenchSans") and f.endswith(".ttf")]
    if len(existing) == count:
        return

    for i in range(1, count + 1):
        # Only the name table is read and written again; the others are copied as they are.
        font = TTFont(SOURCE, lazy=True, recalcTimestamp=False)
        family = "Bench Sans %04d" % i
        names = font["name"]
        for record in list(names.names):
            if record.nameID in (1, 4, 16, 18):  # family, full name, their typographic forms
                names.setName(family, record.nameID, record.platformID, record.platEncID, record.langID)
            elif record.nameID == 6:
                names.setName("BenchSans%04d" % i, 6, record.platformID, record.platEncID, record.langID)
        font.save(os.path.join(folder, "BenchSans%04d.ttf" % i))


if __name__ == "__main__":
    main()
