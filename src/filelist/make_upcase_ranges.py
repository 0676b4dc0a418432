#!/usr/bin/env python3
"""Prints the upcase ranges of fold.cpp from a 128 KiB $UpCase table.

    icat -o 128 ntfs-ptrn.raw 10 > upcase.bin   # sleuthkit; any NTFS volume
    python3 make_upcase_ranges.py upcase.bin
"""
import struct
import sys

table = struct.unpack('<65536H', open(sys.argv[1], 'rb').read())
moved = [(c, table[c]) for c in range(65536) if table[c] != c]
i = 0
while i < len(moved):
    c, u = moved[i]
    delta = u - c
    best_step, best_n = 1, 1
    for step in (1, 2):
        n = 1
        while (i + n < len(moved) and moved[i + n][0] == c + n * step
               and moved[i + n][1] - moved[i + n][0] == delta):
            n += 1
        if n > best_n:
            best_step, best_n = step, n
    print("    {0x%04X, 0x%04X, %d, %d}," % (c, c + (best_n - 1) * best_step, delta, best_step))
    i += best_n
