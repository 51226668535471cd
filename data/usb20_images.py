#!/usr/bin/env python3
"""Appends our own test controller firmware and FPGA bitstream to the USB 2.0 profiles.

The images are made-up bytes (no real firmware): every byte value but 0x00 and 0x0D, so that
the profile stays one text for the row reader, with 0x0A and 0xDB present to exercise both
escapes. Run from data/ to rewrite the sections: python3 usb20_images.py
"""
import random
import re

# profile, firmware length, bitstream length
PROFILES = [
    ("profiles/ZEK1.TM", 0x0F00, 0x4000),  # a bitstream of whole 8192-byte blocks
    ("profiles/ZEK3.TM", 0x1000, 0x2A00),
    ("profiles/ZE_MT9J003.TM", 0x0C40, 0x3100),
]


def image(seed, length):
    rng = random.Random(seed)
    data = bytearray(rng.choice([b for b in range(256) if b not in (0x00, 0x0D)]) for _ in range(length))
    data[0] = 0x5A  # the raw bytes must not start with a line end
    data[1], data[2], data[3] = 0x0A, 0xDB, 0x0A
    return bytes(data)


def escape(data):
    return data.replace(b"\xdb", b"\xdb\xde").replace(b"\x0a", b"\xdb\xdc")


def section(marker, data):
    raw = escape(data)
    return (b"//%s\r\n%08X %08X\r\n" % (marker, len(data), len(raw))) + raw + (b"\r\n//%s\r\n" % marker)


for path, fw, bit in PROFILES:
    with open(path, "rb") as f:
        text = f.read()
    text = re.split(rb"\r?\n//CYPRESS\r\n", text)[0].rstrip(b"\r\n") + b"\n"
    text += b"\r\n" + section(b"CYPRESS", image(path + "fw", fw)) + section(b"FPGA", image(path + "bit", bit))
    with open(path, "wb") as f:
        f.write(text)
