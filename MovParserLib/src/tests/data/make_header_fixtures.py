#!/usr/bin/env python3
"""Writes the movie, track and media header fixtures of the atom tests into headers/ (run from
this folder). Every fixture is built with struct from the box layouts."""
import struct
from pathlib import Path

OUT = Path(__file__).resolve().parent / "headers"
IDENTITY = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)


def box(kind: bytes, payload: bytes = b"") -> bytes:
    assert len(kind) == 4
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full(kind: bytes, version: int, flags: int, payload: bytes = b"") -> bytes:
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


def write(name: str, data: bytes) -> None:
    (OUT / name).write_bytes(data)


def mvhd_tail(next_track: int) -> bytes:
    return struct.pack(">IH", 0x18000, 0x0100) + bytes(range(1, 11)) + IDENTITY + struct.pack(">7I", 1, 2, 3, 4, 5, 6, next_track)


def main() -> None:
    OUT.mkdir(exist_ok=True)
    # Version 0 with 12 bytes of trailing data.
    write("mvhd_trailing.bin", full(b"mvhd", 0, 0, struct.pack(">IIII", 100, 200, 600, 9000) + mvhd_tail(3) + b"\xEE" * 12))
    # Version 1: 64-bit times and duration (values that fit 32 bits, and one that does not).
    write("mvhd_v1.bin", full(b"mvhd", 1, 0, struct.pack(">QQIQ", 100, 200, 90000, 5400000) + mvhd_tail(2)))
    write("mvhd_v1_long.bin", full(b"mvhd", 1, 0, struct.pack(">QQIQ", 100, 200, 90000, 0x1_0000_0000) + mvhd_tail(2)))

    tkhd_tail = struct.pack(">HHH", 1, 2, 0) + b"\x0C\x0D" + IDENTITY + struct.pack(">II", 1920 << 16, 1080 << 16)
    write("tkhd_reserved.bin", full(b"tkhd", 0, 7, struct.pack(">III", 10, 20, 5) + b"\x01\x02\x03\x04"
                                      + struct.pack(">I", 777) + b"\x05\x06\x07\x08\x09\x0A\x0B\x0C" + tkhd_tail))
    write("tkhd_v1.bin", full(b"tkhd", 1, 3, struct.pack(">QQI", 10, 20, 2) + b"\x00" * 4 + struct.pack(">Q", 123456789)
                                + b"\x00" * 8 + tkhd_tail))

    write("mdhd_v1.bin", full(b"mdhd", 1, 0, struct.pack(">QQIQHH", 1, 2, 48000, 480000, 0x55C4, 0)))
    write("mdhd_extra.bin", full(b"mdhd", 0, 0, struct.pack(">IIIIHH", 1, 2, 600, 900, 0x15C7, 0) + b"\x00" * 4))

    write("elst_too_many.bin", full(b"elst", 0, 0, struct.pack(">I", 1000) + struct.pack(">IiI", 100, 0, 0x10000)))
    write("elst_v1.bin", box(b"edts", full(b"elst", 1, 0, struct.pack(">I", 2) + struct.pack(">QqI", 1000, -1, 0x10000)
                                           + struct.pack(">QqI", 0x1_0000_0001, 512, 0x18000))))
    write("elst_rows.bin", box(b"edts", full(b"elst", 0, 0, struct.pack(">I", 4) + b"".join(
        struct.pack(">IiI", 1000 * (i + 1), -1 if i == 0 else 10 * i, 0x10000) for i in range(4)))))

    hdlr_fields = b"mhlrvide" + b"appl" + struct.pack(">II", 0, 0)
    write("hdlr_counted.bin", full(b"hdlr", 0, 0, hdlr_fields + b"\x05Video"))
    write("hdlr_iso.bin", full(b"hdlr", 0, 0, hdlr_fields + b"Video\x00"))
    write("hdlr_300.bin", full(b"hdlr", 0, 0, hdlr_fields + struct.pack(">H", 300) + b"N" * 300))
    write("hdlr_255.bin", full(b"hdlr", 0, 0, hdlr_fields + struct.pack(">B", 255) + b"M" * 255))

    write("vmhd_24.bin", full(b"vmhd", 0, 1, struct.pack(">4H", 64, 1, 2, 3) + b"\xAA" * 4))
    tcmi_head = struct.pack(">10H", 21, 1, 12, 0x0102, 1, 2, 3, 0xFFFF, 0xFFFF, 0xFFFF)
    write("tcmi_noname.bin", full(b"tcmi", 0, 1, tcmi_head))
    write("tcmi_innerzero.bin", full(b"tcmi", 0, 1, tcmi_head + b"\x05Ar\x00al"))
    gmin = full(b"gmin", 0, 0, struct.pack(">6H", 64, 0x8000, 0x8000, 0x8000, 0, 0))
    tmcd = box(b"tmcd", full(b"tcmi", 0, 1, tcmi_head + b"\x07Courier"))
    vxmd = box(b"vxmd", struct.pack(">I", 9))
    write("gmhd_vxmd_tmcd.bin", box(b"gmhd", gmin + vxmd + tmcd))
    write("gmhd_foreign.bin", box(b"gmhd", gmin + box(b"text", b"\x00" * 36) + tmcd))
    write("gmhd_no_gmin_first.bin", box(b"gmhd", tmcd + gmin))

    alis = full(b"alis", 0, 1)
    urn = full(b"urn ", 0, 0, b"urn:x-camera:42\x00file:///clip.mov\x00")
    write("dinf_urn.bin", box(b"dinf", full(b"dref", 0, 0, struct.pack(">I", 2) + urn + alis)))
    write("dref_count_past_end.bin", full(b"dref", 0, 0, struct.pack(">I", 3) + alis) + full(b"alis", 0, 1) * 2)

    write("tref_zero_entry.bin", box(b"tref", struct.pack(">I", 0) + b"tmcd" + struct.pack(">I", 3)))
    write("tref_size64_zero.bin", box(b"tref", struct.pack(">I", 1) + b"tmcd" + struct.pack(">Q", 0)))


if __name__ == "__main__":
    main()
