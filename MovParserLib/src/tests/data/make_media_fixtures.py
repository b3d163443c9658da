#!/usr/bin/env python3
"""Writes the media information fixtures of the atom tests into media/ (run from this folder).
Every fixture is built with struct from the box layouts."""
import struct
from pathlib import Path

OUT = Path(__file__).resolve().parent / "media"


def box(kind: bytes, payload: bytes = b"") -> bytes:
    assert len(kind) == 4
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full(kind: bytes, version: int, flags: int, payload: bytes = b"") -> bytes:
    return box(kind, struct.pack(">I", (version << 24) | flags) + payload)


def write(name: str, data: bytes) -> None:
    (OUT / name).write_bytes(data)


def hdlr(component: bytes, subtype: bytes, name: bytes) -> bytes:
    return full(b"hdlr", 0, 0, component + subtype + struct.pack(">III", 0, 0, 0) + bytes([len(name)]) + name)


def dinf() -> bytes:
    return box(b"dinf", full(b"dref", 0, 0, struct.pack(">I", 1) + full(b"alis", 0, 1)))


def stbl(entry: bytes, sizes, chunk_offset: int, duration: int) -> bytes:
    return box(b"stbl", full(b"stsd", 0, 0, struct.pack(">I", 1) + entry)
               + full(b"stsz", 0, 0, struct.pack(">II", 0, len(sizes)) + struct.pack(">%dI" % len(sizes), *sizes))
               + full(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, 1, 1))
               + full(b"stco", 0, 0, struct.pack(">I", len(sizes)) + struct.pack(">%dI" % len(sizes),
                                                                               *[chunk_offset + 1000 * i for i in range(len(sizes))]))
               + full(b"stts", 0, 0, struct.pack(">III", 1, len(sizes), duration)))


def video_entry() -> bytes:
    fixed = (struct.pack(">HHI", 0, 0, 0x20202020) + struct.pack(">II", 0, 1023) + struct.pack(">HH", 64, 48)
             + struct.pack(">III", 0x480000, 0x480000, 0) + struct.pack(">H", 1) + bytes(32) + struct.pack(">Hh", 24, -1))
    return struct.pack(">I", 86) + b"avc1" + bytes(6) + struct.pack(">H", 1) + fixed


def sound_entry() -> bytes:
    return (struct.pack(">I", 36) + b"sowt" + bytes(6) + struct.pack(">H", 1)
            + struct.pack(">HHIHHhHI", 0, 0, 0, 2, 16, 0, 0, 48000 << 16))


def tmcd_entry() -> bytes:
    return struct.pack(">I", 34) + b"tmcd" + bytes(6) + struct.pack(">H", 1) + struct.pack(">IIIIBB", 0, 2, 25, 1, 25, 0)


def main() -> None:
    OUT.mkdir(exist_ok=True)
    vmhd = full(b"vmhd", 0, 1, struct.pack(">4H", 0, 0, 0, 0))
    smhd = full(b"smhd", 0, 0, struct.pack(">hH", 0, 0))
    gmin = full(b"gmin", 0, 0, struct.pack(">4HhH", 0x40, 0x8000, 0x8000, 0x8000, 0, 0))
    data_handler = hdlr(b"dhlr", b"alis", b"Data")
    video_table = stbl(video_entry(), [100, 200, 300], 48, 1001)
    # Video children out of order, with a child of another type between them.
    write("minf_video_shuffled.bin", box(b"minf", dinf() + video_table + box(b"free", b"\x00" * 4) + data_handler + vmhd))
    write("minf_video_no_vmhd.bin", box(b"minf", data_handler + dinf() + video_table))
    write("minf_video_bare.bin", box(b"minf", vmhd))
    # Sound without a handler reference: written back with the default one.
    write("minf_sound_no_hdlr.bin", box(b"minf", smhd + dinf() + stbl(sound_entry(), [4, 4], 5000, 1024)))
    # Base media: with its gmhd, and without (written back with the default one).
    write("minf_tmcd.bin", box(b"minf", box(b"gmhd", gmin) + data_handler + dinf() + stbl(tmcd_entry(), [4], 9000, 50)))
    write("minf_tmcd_no_gmhd.bin", box(b"minf", data_handler + dinf() + stbl(tmcd_entry(), [4], 9000, 50)))

    # Media atoms: the usual order, shuffled, without a handler, with an unknown subtype, and
    # a camera-metadata medium.
    mdhd = full(b"mdhd", 0, 0, struct.pack(">IIIIHH", 100, 200, 30000, 3003, 0x55C4, 0))
    video_minf = box(b"minf", vmhd + data_handler + dinf() + video_table)
    media_handler = hdlr(b"mhlr", b"vide", b"Video")
    write("mdia_usual.bin", box(b"mdia", mdhd + media_handler + video_minf))
    write("mdia_shuffled.bin", box(b"mdia", media_handler + video_minf + mdhd))
    write("mdia_no_hdlr.bin", box(b"mdia", mdhd + video_minf))
    write("mdia_subt.bin", box(b"mdia", mdhd + hdlr(b"mhlr", b"subt", b"Subtitles") + video_minf))
    vxmd_entry = struct.pack(">I", 20) + b"vxmd" + bytes(6) + struct.pack(">HI", 1, 0)
    vxmd = box(b"vxmd", struct.pack(">I", 0))
    meta_minf = box(b"minf", box(b"gmhd", gmin + vxmd) + data_handler + dinf() + stbl(vxmd_entry, [16, 16], 700, 1))
    write("mdia_meta.bin", box(b"mdia", mdhd + hdlr(b"mhlr", b"meta", b"Vexan MET") + meta_minf))

    # Tracks: children out of order with a user data box, a foreign uuid box, no media atom.
    identity = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
    tkhd = full(b"tkhd", 0, 7, struct.pack(">IIIII", 100, 200, 1, 0, 3003) + bytes(8) + struct.pack(">hhHH", 0, 0, 0, 0)
                + identity + struct.pack(">II", 64 << 16, 48 << 16))
    mdia = box(b"mdia", mdhd + media_handler + video_minf)
    udta = box(b"udta", box(b"\xa9nam", b"clip"))
    uuid = box(b"uuid", bytes(range(16)) + b"<foreign payload/>")
    elst = box(b"edts", full(b"elst", 0, 0, struct.pack(">IIiI", 1, 3003, 0, 0x10000)))
    write("trak_shuffled.bin", box(b"trak", mdia + tkhd + udta))
    write("trak_uuid.bin", box(b"trak", tkhd + elst + mdia + uuid))
    write("trak_no_mdia.bin", box(b"trak", tkhd + udta))

    # Movies: other children kept by type (the first free), two user data boxes, only a header,
    # zero padding after the tracks, a 64-bit size of 0.
    mvhd = full(b"mvhd", 0, 0, struct.pack(">IIII", 100, 200, 30000, 3003) + struct.pack(">IH", 0x10000, 0x100) + bytes(10)
                + identity + bytes(24) + struct.pack(">I", 3))
    trak = box(b"trak", tkhd + mdia)
    udta_a = box(b"udta", box(b"\xa9nam", b"first"))
    udta_b = box(b"udta", box(b"\xa9nam", b"second"))
    write("moov_children.bin", box(b"moov", mvhd + trak + trak + udta_a + box(b"free", b"\x01" * 4)
                                   + box(b"meta", b"\x00" * 8) + box(b"free", b"\x02" * 6)))
    write("moov_two_udta.bin", box(b"moov", udta_a + trak + mvhd + udta_b))
    write("moov_only_mvhd.bin", box(b"moov", mvhd))
    write("moov_zero_third.bin", box(b"moov", mvhd + trak + struct.pack(">I", 0) + b"free" + trak))
    write("moov_size64_zero.bin", box(b"moov", mvhd + trak + struct.pack(">I", 1) + b"free" + struct.pack(">Q", 0)))


if __name__ == "__main__":
    main()
