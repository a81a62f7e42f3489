#!/usr/bin/env python3
"""Sequence files from the writer, checked field by field with struct and block by block with zlib and zstd."""
import os
import subprocess
import sys
import tempfile
import unittest

from vseq_decode import build_dir, blocks, frames, parse, stored_frame

BUILD = build_dir(sys.argv)


class WrittenFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.tmp.cleanup()

    def make(self, *args):
        path = os.path.join(self.tmp.name, 'out.vseq')
        subprocess.run([os.path.join(BUILD, 'tests', 'vseq_make'), path, *args], check=True)
        with open(path, 'rb') as f:
            return f.read()

    def check_frames(self, data, h, channels, sparse=()):
        got = frames(data, h)
        self.assertEqual(len(got), h['frames'])
        for f, stored in enumerate(got):
            self.assertEqual(stored, stored_frame(f, channels, sparse), 'frame %d' % f)

    def test_version1(self):
        data = self.make('--version', '1', '--channels', '70', '--frames', '5', '--step', '25',
                         '--header', 'mf=song.mp3', '--header', 'sp=x')
        h = parse(data)
        self.assertEqual(h['magic'], b'PSEQ')
        self.assertEqual((h['major'], h['minor'], h['field8']), (1, 0, 28))
        self.assertEqual((h['channels'], h['frames'], h['step'], h['byte19']), (70, 5, 25, 0))
        self.assertEqual(h['tail'], b'\0\0\0\0\x01\x02\0\0')
        self.assertEqual([(r['code'], r['data'], r['extended']) for r in h['records']],
                         [(b'mf', b'song.mp3\0', False), (b'sp', b'x\0', False)])
        self.assertEqual(h['records_end'], 28 + 13 + 6)
        self.assertEqual(h['offset'], 48)
        self.assertEqual(h['padding'], b'\0')
        self.assertEqual(len(data), 48 + 5 * 70)
        self.check_frames(data, h, 70)

    def test_version2_uncompressed(self):
        data = self.make('--channels', '33', '--frames', '4', '--id', '123456789012', '--header', 'FC=abc')
        h = parse(data)
        self.assertEqual((h['major'], h['minor'], h['field8']), (2, 0, 32))
        self.assertEqual((h['compression'], h['reserved'], h['ranges']), (0, 0, []))
        self.assertEqual((h['byte19'], h['byte23'], h['id']), (0, 0, 123456789012))
        self.assertEqual(h['offset'] % 4, 0)
        self.assertEqual(h['padding'], b'\0' * (h['offset'] - h['records_end']))
        self.check_frames(data, h, 33)

    def check_blocks(self, compression):
        data = self.make('--compression', compression, '--channels', '512', '--frames', '1000')
        h = parse(data)
        self.assertEqual(h['compression'], {'zstd': 1, 'zlib': 2}[compression])
        self.assertEqual(h['reserved'], 10)
        self.assertEqual([first for first, _ in blocks(data, h)], [0, 10, 152, 294, 436, 578, 720, 862])
        self.assertEqual(h['index'][8:], [(0, 0), (0, 0)])
        self.assertEqual(h['offset'] + sum(length for _, length in h['index']), len(data))
        self.check_frames(data, h, 512)

    def test_zstd_blocks_decode_alone(self):
        self.check_blocks('zstd')

    def test_zlib_blocks_decode_alone(self):
        self.check_blocks('zlib')

    def test_large_block_index(self):
        data = self.make('--compression', 'zstd', '--minor', '1', '--channels', '100', '--frames', '1000000',
                         '--constant', '0')
        h = parse(data)
        self.assertEqual((data[20], data[21]), (0x51, 249))
        self.assertEqual(h['reserved'], 1529)
        starts = [first for first, _ in blocks(data, h)]
        self.assertEqual(starts[:3], [0, 10, 665])
        self.assertEqual(h['field8'], 32 + 8 * 1529)

    def test_sparse_ranges(self):
        for compression in ('none', 'zstd', 'zlib'):
            data = self.make('--compression', compression, '--channels', '200', '--frames', '30',
                             '--sparse', '10+5', '--sparse', '300+10', '--sparse', '190+20')
            h = parse(data)
            self.assertEqual(h['ranges'], [(10, 5), (190, 10)])
            self.assertEqual(h['channels'], 15)
            self.check_frames(data, h, 200, [(10, 5), (190, 10)])

    def test_long_headers_move_behind_the_frames(self):
        data = self.make('--compression', 'zlib', '--minor', '2', '--channels', '64', '--frames', '30',
                         '--header-fill', 'FC=30000', '--header', 'sp=tiny', '--header-fill', 'FE=30000',
                         '--header-fill', 'xy=14', '--header-fill', 'zz=30000')
        h = parse(data)
        records = h['records']
        self.assertEqual([(r['code'], r['extended']) for r in records],
                         [(b'FC', True), (b'sp', False), (b'FE', True), (b'xy', False), (b'zz', True)])
        frames_end = h['offset'] + sum(length for _, length in h['index'])
        expected_offset = frames_end
        for r in (r for r in records if r['extended']):
            self.assertEqual(r['offset'], expected_offset)
            self.assertEqual(r['data'], bytes(ord('a') + i % 26 for i in range(r['size'])))
            expected_offset += r['size']
        self.assertEqual(expected_offset, len(data))
        self.check_frames(data, h, 64)

    def test_flagged_header_is_extended_in_minor_version_0(self):
        data = self.make('--header-ext', 'mf=a.mp3', '--header', 'sp=b', '--channels', '8', '--frames', '2')
        h = parse(data)
        mf, sp = h['records']
        self.assertTrue(mf['extended'])
        self.assertEqual(mf['data'], b'a.mp3\0')
        self.assertEqual(mf['offset'], h['offset'] + 16)
        self.assertFalse(sp['extended'])


if __name__ == '__main__':
    unittest.main()
