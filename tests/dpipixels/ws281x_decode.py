#!/usr/bin/env python3
"""Reads WS281x data back out of one dumped DPI frame-buffer page, the way a string on each line would see it.

Arguments: page file, width, stride, rows, then one "bank" argument per latch bank as
first:count:rows:latch (hex) and the 24 line bit positions as a comma list (-1 for none).
Prints, per port in bank order, its bytes and its held-low rows as two lines of hex/row numbers."""
import sys

page = open(sys.argv[1], 'rb').read()
width, stride, total_rows = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
lines = [int(x) for x in sys.argv[5].split(',')]
banks = [tuple(int(v, 16) if i == 3 else int(v) for i, v in enumerate(b.split(':'))) for b in sys.argv[6:]]
slot, border = (3, 2) if width == 1084 else (1, 1)
ports_mask = 0
for p in lines:
    if p >= 0:
        ports_mask |= 0x800000 >> p


def pixel(line, x):
    o = line * stride + x * 3
    return (page[o] << 16) | (page[o + 1] << 8) | page[o + 2]


def bit_slots(row, b):
    n = (row % 15) * 8 + b
    x = border + n * 3 * slot
    line = row // 15
    high = [pixel(line, x + i) for i in range(slot)]
    data = [pixel(line, x + slot + i) for i in range(slot)]
    low = [pixel(line, x + 2 * slot + i) for i in range(slot)]
    return high, data, low


row = 0
for first, count, rows, latch in banks:
    out = {j: ([], []) for j in range(count)}
    for local in range(rows):
        for j in range(count):
            value, held = 0, False
            for b in range(8):
                high, data, low = bit_slots(row, b)
                mask = 0x800000 >> lines[j]
                if slot == 3:
                    # The written data slot covers the last high pixel and the first two of the template's.
                    bit = data[0] & mask
                    assert all((p & mask) == (data[0] & mask) for p in [high[2], data[1]]), (row, b)
                    assert (data[2] & mask) == 0, (row, b)
                else:
                    bit = data[0] & mask
                if not (high[0] & mask):
                    held = True
                    assert not bit, (row, b)
                # A low slot's last pixel may already carry the next bank's latch bits.
                assert all((p & latch) == latch for p in data + low[:-1]), (row, b)
                assert all((p & ports_mask) == 0 for p in low), (row, b)
                value = (value << 1) | (1 if bit else 0)
            out[j][0].append(value)
            if held:
                out[j][1].append(local)
        row += 1
    for j in range(count):
        print(' '.join('%02x' % v for v in out[j][0]))
        print(' '.join(str(r) for r in out[j][1]))
