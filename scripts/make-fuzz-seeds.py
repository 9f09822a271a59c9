#!/usr/bin/env python3
"""Writes the peer-style seed pictures for the image-file fuzzer into tests/data/peer-seeds/:
PNG in the manner of PngSuite (every colour type and bit depth, plain and Adam7-interlaced, 32 x 32,
and the odd sizes 1 to 9 interlaced) and JPEG in the manner of libjpeg-turbo's test images
(baseline, progressive, arithmetic-coded, optimised, restart intervals, gray, each chroma
subsampling), through cjpeg. Deterministic: the same files on every run."""
import os
import struct
import subprocess
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "peer-seeds")
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
PASSES = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def sample(x, y, c, depth):
    return ((x * 37 + y * 11 + c * 101) ^ (x * y)) % (1 << depth)


def packed_row(xs, y, channels, depth):
    bits, acc, out = 0, 0, bytearray([0])  # filter type 0
    for x in xs:
        for c in range(channels):
            v = sample(x, y, c, depth)
            if depth == 16:
                out += struct.pack(">H", v)
            elif depth == 8:
                out.append(v)
            else:
                acc, bits = acc << depth | v, bits + depth
                if bits == 8:
                    out.append(acc)
                    acc = bits = 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def png(width, height, colour, depth, interlaced):
    channels = CHANNELS[colour]
    raw = b""
    if interlaced:
        for x0, y0, dx, dy in PASSES:
            xs = range(x0, width, dx)
            if len(xs):
                raw += b"".join(packed_row(xs, y, channels, depth) for y in range(y0, height, dy))
    else:
        raw = b"".join(packed_row(range(width), y, channels, depth) for y in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, int(interlaced))
    extra = b""
    if colour == 3:
        entries = 1 << depth
        extra = chunk(b"PLTE", bytes((i * 53 + c * 91) % 256 for i in range(entries) for c in range(3)))
        extra += chunk(b"tRNS", bytes(range(0, 256, 256 // entries))[: entries // 2])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"gAMA", struct.pack(">I", 45455))
            + extra + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ppm(width, height, gray):
    pixels = bytes(sample(x, y, c, 8) for y in range(height) for x in range(width)
                   for c in range(1 if gray else 3))
    return (b"P5" if gray else b"P6") + b" %d %d 255\n" % (width, height) + pixels


def main():
    os.makedirs(OUT, exist_ok=True)
    for colour, depths in DEPTHS.items():
        for depth in depths:
            for interlaced in (False, True):
                name = "bas%s%d%s%02d.png" % ("ni"[interlaced], colour, "gcpaa"[[0, 2, 3, 4, 6].index(colour)], depth)
                open(os.path.join(OUT, name), "wb").write(png(32, 32, colour, depth, interlaced))
    for side in range(1, 10):
        open(os.path.join(OUT, "s%02di2c08.png" % side), "wb").write(png(side, side, 2, 8, True))
    jpegs = {
        "baseline.jpg": [], "progressive.jpg": ["-progressive"], "arithmetic.jpg": ["-arithmetic"],
        "progressive-arithmetic.jpg": ["-progressive", "-arithmetic"], "optimised.jpg": ["-optimize"],
        "restart.jpg": ["-restart", "1"], "sample-1x1.jpg": ["-sample", "1x1"],
        "sample-2x1.jpg": ["-sample", "2x1"], "sample-1x2.jpg": ["-sample", "1x2"],
        "rgb.jpg": ["-rgb"], "quality-10.jpg": ["-quality", "10"],
    }
    for gray in (False, True):
        source = ppm(45, 29, gray)  # odd sizes, partial MCUs
        for name, flags in jpegs.items():
            if gray and name.startswith(("sample", "rgb")):
                continue
            data = subprocess.run(["cjpeg", *flags], input=source, capture_output=True, check=True).stdout
            open(os.path.join(OUT, ("gray-" if gray else "") + name), "wb").write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
