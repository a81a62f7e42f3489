"""An independent reading of sequence files for the integration tests: python struct for the headers, python zlib
and the zstd command for the blocks, each block on its own."""
import os
import struct
import subprocess
import sys
import zlib

ED_RECORD = 18


def pattern(frame, channel, seed=0):
    """The channel values vseq_make writes."""
    return (frame * 7 + channel * 13 + (channel >> 8) * 3 + seed + 1) & 0xFF


def stored_frame(frame, channels, sparse=(), seed=0):
    """The bytes a sample frame stores: every channel, or the sparse ranges' channels in table order."""
    ranges = sparse or [(0, channels)]
    return bytes(pattern(frame, c, seed) for first, count in ranges for c in range(first, first + count))


def parse_records(data, start, end):
    """Variable-header records between start and end: dicts with code, data, extended and (for 'ED') the offset
    field's position and value."""
    records = []
    pos = start
    while pos + 4 < end:
        length, code = struct.unpack_from('<H2s', data, pos)
        if code == b'ED':
            real, offset, size = struct.unpack_from('<2sQI', data, pos + 4)
            records.append({'code': real, 'data': data[offset:offset + size], 'extended': True, 'offset': offset,
                            'field': pos + 6, 'size': size})
            pos += ED_RECORD
        else:
            records.append({'code': code, 'data': data[pos + 4:pos + length], 'extended': False})
            pos += max(length, 4)
    return records, pos


def parse(data):
    """Every header field of a version-1 or version-2 file."""
    h = {'magic': data[0:4]}
    h['offset'], h['minor'], h['major'], h['field8'] = struct.unpack_from('<HBBH', data, 4)
    h['channels'], h['frames'], h['step'] = struct.unpack_from('<IIB', data, 10)
    h['byte19'] = data[19]
    if h['major'] == 1:
        h['tail'] = data[20:28]
        h['records'], end = parse_records(data, 28, h['offset'])
    else:
        b20, b21, nranges, h['byte23'] = data[20:24]
        h['compression'] = b20 & 0x0F
        h['reserved'] = ((b20 >> 4) << 8) | b21
        h['id'], = struct.unpack_from('<Q', data, 24)
        h['index'] = [struct.unpack_from('<II', data, 32 + 8 * i) for i in range(h['reserved'])]
        table = 32 + 8 * h['reserved']
        h['ranges'] = [(int.from_bytes(data[table + 6 * i:table + 6 * i + 3], 'little'),
                        int.from_bytes(data[table + 6 * i + 3:table + 6 * i + 6], 'little')) for i in range(nranges)]
        h['records_start'] = table + 6 * nranges
        h['records'], end = parse_records(data, h['records_start'], h['offset'])
    h['records_end'] = end
    h['padding'] = data[end:h['offset']]
    return h


def decode_block(compression, raw):
    if compression == 2:
        return zlib.decompress(raw)
    result = subprocess.run(['zstd', '-d', '-c', '-q'], input=raw, stdout=subprocess.PIPE, check=True)
    return result.stdout


def blocks(data, h):
    """(first frame, compressed bytes) of every used index entry."""
    out = []
    pos = h['offset']
    for first, length in h['index']:
        if length:
            out.append((first, data[pos:pos + length]))
            pos += length
    return out


def frames(data, h):
    """Every frame's stored bytes. Each compressed block is decoded alone and must hold exactly its frames."""
    count, width = h['frames'], h['channels']
    if h['major'] == 1 or h['compression'] == 0:
        start = h['offset']
        return [data[start + f * width:start + (f + 1) * width] for f in range(count)]
    out = []
    used = blocks(data, h)
    for i, (first, raw) in enumerate(used):
        end = used[i + 1][0] if i + 1 < len(used) else count
        plain = decode_block(h['compression'], raw)
        if len(plain) != (end - first) * width:
            raise AssertionError('block %d holds %d bytes, %d expected' % (i, len(plain), (end - first) * width))
        out += [plain[k * width:(k + 1) * width] for k in range(end - first)]
    return out


def build_dir(argv):
    """The --build argument every integration test takes."""
    if '--build' not in argv:
        sys.exit('usage: %s --build BUILD_DIR' % argv[0])
    i = argv.index('--build')
    build = argv[i + 1]
    del argv[i:i + 2]
    return os.path.abspath(build)
