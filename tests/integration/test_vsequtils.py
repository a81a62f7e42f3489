#!/usr/bin/env python3
"""vsequtils run as a user runs it: JSON headers, dumps, conversions, ranges, merges, usage and exit statuses."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

from vseq_decode import build_dir, frames, parse, pattern, stored_frame

BUILD = build_dir(sys.argv)
TOOL = os.path.join(BUILD, 'src', 'vsequtils')

USAGE_BODY = """
  Options:
   -V, --version     - Print version information
   -v                - verbose
   -o OUTPUTFILE     - Filename for Output VSEQ
   -m VSEQFILE       - VSEQ to merge onto the input, ignoring 0
   -M[ VSEQFILE      - VSEQ to merge onto the input, copy 0
   -f #              - VSEQ Version
   -c (none|zstd|zlib) - Compession type
   -l #              - Compression level (-99 for default)
   -r (#-# | #+#)    - Channel Range.  Use - to separate start/end channel
                            Use + to separate start channel + num channels
                       If used before first -m/-M argument, sets a sparse range of output
                       If used after -m/-M argument, sets a range to read from last merged sequence.
                       If used before -d argument, sets the range to dump.
   -n                - No Sparse. -r will only read the range, but the resulting vseq is not sparse.
   -j                - Output the vseq file metadata to json
   -d                - Dump the vseq data to stdout in human-readable format
   -h                - This help output
"""


class VSEQUtils(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def make(self, name, *args):
        subprocess.run([os.path.join(BUILD, 'tests', 'vseq_make'), self.path(name), *args], check=True)
        return self.path(name)

    def run_tool(self, *args):
        return subprocess.run([TOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              errors='replace', cwd=self.dir)

    def read(self, name):
        with open(self.path(name), 'rb') as f:
            data = f.read()
        return data, parse(data)

    def test_json_header(self):
        name = 'we"ird\\na\x01me.vseq'
        self.make(name, '--compression', 'zlib', '--channels', '200', '--frames', '7', '--step', '40',
                  '--id', '98765432101234', '--sparse', '10+5', '--sparse', '100+3',
                  '--header', 'mf=song "live".mp3', '--header', '"\\=x', '--header', 'sp=\x01ctrl')
        out = self.run_tool('-j', name)
        self.assertEqual(out.returncode, 0, out.stderr)
        checked = subprocess.run([sys.executable, '-m', 'json.tool'], input=out.stdout, text=True,
                                 stdout=subprocess.PIPE)
        self.assertEqual(checked.returncode, 0, out.stdout)
        self.assertEqual(out.stdout.count('\n'), 1)
        self.assertEqual(json.loads(out.stdout), {
            'Name': name, 'Version': '2.0', 'ID': '98765432101234', 'StepTime': 40, 'NumFrames': 7,
            'MaxChannel': 103, 'ChannelCount': 8,
            'variableHeaders': {'mf': 'song "live".mp3', '"\\': 'x'},
            'Ranges': [{'Start': 10, 'Length': 5}, {'Start': 100, 'Length': 3}], 'CompressionType': 2})

        self.make('v1.vseq', '--version', '1', '--channels', '9', '--frames', '2')
        v1 = json.loads(self.run_tool('-j', 'v1.vseq').stdout)
        self.assertEqual(v1['Version'], '1.0')
        self.assertNotIn('CompressionType', v1)
        self.assertNotIn('variableHeaders', v1)

    def test_dump(self):
        self.make('three.vseq', '--compression', 'zstd', '--channels', '40', '--frames', '3')
        out = self.run_tool('-d', '-r', '1+16', '-r', '33-40', 'three.vseq')
        self.assertEqual(out.returncode, 0)
        titles = re.findall(r'Frame: (\d+), Range: (\d+)-(\d+): \((\d+) bytes\)', out.stderr)
        self.assertEqual(titles, [('0', '0', '15', '16'), ('0', '32', '39', '8'), ('1', '0', '15', '16'),
                                  ('1', '32', '39', '8'), ('2', '0', '15', '16'), ('2', '32', '39', '8')])
        rows = re.findall(r': 000000: ((?:[0-9a-f]{2} )+)', out.stderr)
        self.assertEqual(bytes.fromhex(rows[2].replace(' ', '')), bytes(pattern(1, c) for c in range(16)))
        self.assertEqual(bytes.fromhex(rows[5].replace(' ', '')), bytes(pattern(2, c) for c in range(32, 40)))

        both = self.run_tool('-j', '-d', '-r', '1+16', 'three.vseq')
        self.assertEqual(both.returncode, 0)
        json.loads(both.stdout)
        self.assertNotIn('Frame: ', both.stderr)

        missing = self.run_tool('-d', 'three.vseq')
        self.assertEqual((missing.returncode, missing.stdout), (1, 'No channel range specified\n'))

    def test_conversions(self):
        inputs = {'v1': ('--version', '1'), 'none': (), 'zstd': ('--compression', 'zstd'),
                  'zlib': ('--compression', 'zlib', '--minor', '2', '--header-ext', 'FC=cmds')}
        outputs = [(('-f', '1'), 1, None), (('-c', 'none'), 2, 0), (('-c', 'zstd'), 2, 1),
                   (('-f', '2', '-c', 'zlib', '-l', '9'), 2, 2), (('-f', '2.2', '-c', 'zstd', '-l', '5'), 2, 1)]
        for label, args in inputs.items():
            self.make(label, '--channels', '300', '--frames', '50', '--header', 'mf=a.mp3', *args)
            for options, major, compression in outputs:
                with self.subTest(input=label, output=options):
                    out = self.run_tool('-o', 'out.vseq', *options, label)
                    self.assertEqual(out.returncode, 0, out.stderr)
                    data, h = self.read('out.vseq')
                    self.assertEqual(h['major'], major)
                    if major == 2:
                        self.assertEqual(h['compression'], compression)
                    self.assertEqual((h['channels'], h['frames'], h['step']), (300, 50, 25))
                    self.assertEqual(h['records'][0]['data'], b'a.mp3\0')
                    self.assertEqual([stored for stored in frames(data, h)],
                                     [stored_frame(f, 300) for f in range(50)])

    def test_ranges_make_sparse_or_partial_files(self):
        self.make('in.vseq', '--compression', 'zstd', '--channels', '300', '--frames', '20')
        out = self.run_tool('-r', '1-10', '-r', '101+5', '-o', 'sparse.vseq', 'in.vseq')
        self.assertEqual(out.returncode, 0, out.stderr)
        data, h = self.read('sparse.vseq')
        self.assertEqual((h['ranges'], h['channels']), ([(0, 10), (100, 5)], 15))
        self.assertEqual(frames(data, h), [stored_frame(f, 300, [(0, 10), (100, 5)]) for f in range(20)])

        out = self.run_tool('-n', '-r', '1-10', '-r', '101+5', '-c', 'none', '-o', 'partial.vseq', 'in.vseq')
        self.assertEqual(out.returncode, 0, out.stderr)
        data, h = self.read('partial.vseq')
        self.assertEqual((h['ranges'], h['channels']), ([], 300))
        kept = set(range(10)) | set(range(100, 105))
        for f, stored in enumerate(frames(data, h)):
            self.assertEqual(stored, bytes(pattern(f, c) if c in kept else 0 for c in range(300)))

    def test_merges(self):
        self.make('in.vseq', '--channels', '64', '--frames', '20')
        self.make('other.vseq', '--compression', 'zlib', '--channels', '64', '--frames', '20', '--seed', '100')
        out = self.run_tool('-r', '1-64', '-m', 'other.vseq', '-r', '10+5', '-c', 'none', '-o', 'm1.vseq', 'in.vseq')
        self.assertEqual(out.returncode, 0, out.stderr)
        data, h = self.read('m1.vseq')
        for f, stored in enumerate(frames(data, h)):
            want = [pattern(f, c) for c in range(64)]
            for c in range(9, 14):
                want[c] = pattern(f, c, 100) or want[c]
            self.assertEqual(stored, bytes(want), 'frame %d' % f)

        # later files win where ranges overlap; -M copies zeros, -m does not
        self.make('a.vseq', '--channels', '64', '--frames', '20', '--seed', '50')
        self.make('zeros.vseq', '--channels', '64', '--frames', '20', '--constant', '0')
        out = self.run_tool('-m', 'a.vseq', '-r', '1+40', '-M', 'zeros.vseq', '-r', '31+20', '-m', 'zeros.vseq',
                            '-c', 'none', '-o', 'm2.vseq', 'in.vseq')
        self.assertEqual(out.returncode, 0, out.stderr)
        data, h = self.read('m2.vseq')
        for f, stored in enumerate(frames(data, h)):
            want = [pattern(f, c) for c in range(64)]
            for c in range(0, 40):
                want[c] = pattern(f, c, 50) or want[c]
            for c in range(30, 50):
                want[c] = 0
            self.assertEqual(stored, bytes(want), 'frame %d' % f)

    def test_memory_output_prints_its_size(self):
        self.make('in.vseq', '--channels', '100', '--frames', '30', '--id', '5')
        out = self.run_tool('-o', '-memory-', '-c', 'zlib', 'in.vseq')
        self.assertEqual(out.returncode, 0, out.stderr)
        self.run_tool('-o', 'disk.vseq', '-c', 'zlib', 'in.vseq')
        self.assertEqual(out.stdout, 'size: %d\n' % os.path.getsize(self.path('disk.vseq')))

    def test_usage_and_statuses(self):
        for args in (['-h'], ['--help']):
            out = self.run_tool(*args)
            self.assertEqual(out.returncode, 0)
            self.assertEqual(out.stdout, 'Usage: %s [OPTIONS] FileName.vseq\n%s' % (TOOL, USAGE_BODY))
        for args in (['-V'], ['--version']):
            version = self.run_tool(*args)
            self.assertEqual(version.returncode, 0)
            self.assertIn('QLX Version', version.stdout)
        for args in (['-x', 'in.vseq'], ['-o'], []):
            out = self.run_tool(*args)
            self.assertEqual(out.returncode, 1, args)
            self.assertTrue(out.stdout.startswith('Usage: '), args)

        self.make('in.vseq', '--channels', '8', '--frames', '2')
        lz4 = self.run_tool('-c', 'lz4', 'in.vseq')
        self.assertEqual((lz4.returncode, lz4.stdout), (1, 'Unknown compression type: lz4\n'))
        hint = self.run_tool('in.vseq')
        self.assertEqual(hint.returncode, 0)
        self.assertEqual(hint.stdout, 'No output file defined!\n'
                                      'Use -v to enable verbose output printing for file information.\n')
        verbose = self.run_tool('-v', 'in.vseq')
        self.assertEqual(verbose.returncode, 0)
        self.assertNotIn('No output file defined!', verbose.stdout)
        self.assertIn('seqNumPeriods', verbose.stdout)
        unknown = self.run_tool('-f', '3', '-o', 'x.vseq', 'in.vseq')
        self.assertEqual((unknown.returncode, unknown.stdout), (1, 'Failed to create VSEQ file (returned nullptr)!\n'))

    def test_failures_exit_non_zero(self):
        self.make('in.vseq', '--channels', '8', '--frames', '2')
        cases = [['missing.vseq'], ['-o', 'x.vseq', 'missing.vseq'],
                 ['-f', 'two', 'in.vseq'], ['-f', '2.x', 'in.vseq'], ['-l', 'high', 'in.vseq'],
                 ['-r', '0-10', 'in.vseq'], ['-r', '1-8216577', 'in.vseq'], ['-r', '8216577+1', 'in.vseq'],
                 ['-r', '5', 'in.vseq'], ['-r', '10-5', 'in.vseq'], ['-r', '-3+4', 'in.vseq'],
                 ['-o', '/dev/full', 'in.vseq'], ['-m', 'missing.vseq', '-o', 'x.vseq', 'in.vseq']]
        for args in cases:
            out = self.run_tool(*args)
            self.assertEqual(out.returncode, 1, args)
        self.assertEqual(self.run_tool('-r', '1-8216576', '-o', 'x.vseq', 'in.vseq').returncode, 0)


if __name__ == '__main__':
    unittest.main()
