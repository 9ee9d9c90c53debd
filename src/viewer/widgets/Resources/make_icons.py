#!/usr/bin/env python3
"""Draws the library's icons (plain shapes on a transparent ground) as PNG files.

Run from this folder; the PNGs are kept in the repository, this script says how they were made.
"""
import math
import struct
import zlib


def png(path, size, pixel):
    rows = b""
    for y in range(size):
        row = b"\x00"
        for x in range(size):
            row += bytes(pixel(x + 0.5, y + 0.5, size))
        rows += row
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


CLEAR = (0, 0, 0, 0)


def disc(color, inner=None):
    def pixel(x, y, s):
        c = s / 2
        r = math.hypot(x - c, y - c)
        if r > c - 0.5:
            return CLEAR
        if inner and inner(x / s, y / s):
            return (255, 255, 255, 255)
        return color
    return pixel


def info_mark(u, v):
    return (0.45 < u < 0.55 and 0.42 < v < 0.78) or math.hypot(u - 0.5, v - 0.27) < 0.07


def exclamation_mark(u, v):
    return (0.45 < u < 0.55 and 0.2 < v < 0.6) or math.hypot(u - 0.5, v - 0.75) < 0.07


def cross_mark(u, v):
    return (abs(u - v) < 0.08 or abs(u + v - 1) < 0.08) and 0.25 < u < 0.75 and 0.25 < v < 0.75


def triangle(color, up):
    def pixel(x, y, s):
        u, v = x / s, y / s
        if not up:
            v = 1 - v
        if 0.15 < v < 0.85 and abs(u - 0.5) < (v - 0.15) * 0.6:
            return color
        return CLEAR
    return pixel


def star(color, sign):
    def pixel(x, y, s):
        u, v = x / s - 0.45, y / s - 0.45
        a = math.atan2(v, u)
        r = math.hypot(u, v)
        edge = 0.2 + 0.18 * (0.5 + 0.5 * math.cos(5 * (a + math.pi / 2)))
        uu, vv = x / s, y / s
        on_sign = 0.62 < vv < 0.98 and 0.62 < uu < 0.98
        if on_sign:
            bar = abs(vv - 0.8) < 0.06 or (sign == "+" and abs(uu - 0.8) < 0.06)
            return (0, 120, 0, 255) if sign == "+" and bar else (170, 0, 0, 255) if bar else CLEAR
        return color if r < edge else CLEAR
    return pixel


def lens(x, y, s):
    u, v = x / s, y / s
    r = math.hypot(u - 0.4, v - 0.4)
    if abs(r - 0.25) < 0.06:
        return (90, 90, 90, 255)
    if abs(u - v) < 0.08 and 0.58 < u < 0.9:
        return (90, 90, 90, 255)
    return CLEAR


def refresh(x, y, s):
    u, v = x / s - 0.5, y / s - 0.5
    r = math.hypot(u, v)
    a = math.degrees(math.atan2(v, u)) % 360
    if abs(r - 0.3) < 0.07 and not (300 < a < 360):
        return (30, 110, 200, 255)
    if 0.12 < u + 0.5 - 0.62 < 0.3 and -0.4 < v < -0.05 and (u + 0.5 - 0.74) < (v + 0.05):
        return (30, 110, 200, 255)
    return CLEAR


png("info.png", 16, disc((40, 110, 210, 255), info_mark))
png("info32.png", 32, disc((40, 110, 210, 255), info_mark))
png("exclamation.png", 16, disc((230, 160, 20, 255), exclamation_mark))
png("exclamation32.png", 32, disc((230, 160, 20, 255), exclamation_mark))
png("error.png", 16, disc((200, 30, 30, 255), cross_mark))
png("cross_16.png", 16, disc((150, 150, 150, 255), cross_mark))
png("searchlens_16.png", 16, lens)
png("refresh.png", 16, refresh)
png("Move_Up.png", 16, triangle((40, 110, 210, 255), True))
png("Move_Down.png", 16, triangle((40, 110, 210, 255), False))
png("Favorite_plus.png", 16, star((240, 190, 20, 255), "+"))
png("Favorite_minus.png", 16, star((240, 190, 20, 255), "-"))
