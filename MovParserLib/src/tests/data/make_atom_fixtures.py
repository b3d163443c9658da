#!/usr/bin/env python3
"""Writes the user-data fixtures of the atom tests into atoms/ (run from this folder).

Every fixture is built with struct from the box layouts, so each one documents its bytes."""
import struct
from pathlib import Path

OUT = Path(__file__).resolve().parent / "atoms"


def box(kind: bytes, payload: bytes = b"") -> bytes:
    assert len(kind) == 4
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def udta(*children: bytes, extra: bytes = b"") -> bytes:
    return box(b"udta", b"".join(children) + extra)


def write(name: str, data: bytes) -> None:
    (OUT / name).write_bytes(data)


def main() -> None:
    OUT.mkdir(exist_ok=True)
    firmware = box(b"FIRM", b"HD9.01.02.03.00")  # 15 characters
    unknown12 = box(b"XTRA", b"ABCD")
    unknown20 = box(b"XTRA", b"second-copy!")
    write("udta_firm_unknown.bin", udta(firmware, unknown12, unknown20))

    came = box(b"CAME", bytes(range(1, 7)))
    zero = struct.pack(">I", 0) + b"ZERO" + b"\x00" * 4
    muid = box(b"MUID", b"\x10" * 16)
    write("udta_came_zero_muid.bin", udta(came, zero, muid))

    write("udta_lens_lower.bin", udta(box(b"Lens", b"S1234")))

    tags = struct.pack(">I", 150) + b"".join(struct.pack(">I", 1000 * i + 5) for i in range(150))
    write("udta_mrkt150.bin", udta(box(b"MRKT", tags), box(b"MUID", b"\x22" * 4)))

    vuri28 = box(b"VURI", struct.pack(">QBBBBHH", 7, 1, 2, 3, 4, 6, 2) + b"\x00" * 4)
    write("udta_vuri28.bin", udta(firmware, vuri28))

    settings = box(b"SETT", bytes([0x12, 0x34, 0x56, 0x78]))
    lens = box(b"LENS", b"K")
    write("udta_lens_sett.bin", udta(lens, settings))

    vusi = box(b"VUSI", struct.pack(">QIHH", 0x0102030405060708, 1234567, 3, 0xBEEF))
    write("udta_vusi.bin", udta(vusi))

    # Every camera box once, for the prints.
    vuri = box(b"VURI", struct.pack(">QBBBBHH", 9000000000, 4, 1, 2, 3, 6, 5))
    sett16 = box(b"SETT", bytes([0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0]) + bytes([0x0A, 0xBC, 0xDE, 0xF0, 0x12, 0x30]))
    fov = box(b"FOV\x00", b"Wide")
    mrkt = box(b"MRKT", struct.pack(">III", 2, 61005, 1500))
    came26 = box(b"CAME", bytes(range(26)))
    write("udta_all.bin", udta(muid, mrkt, vusi, vuri, fov, lens, sett16, came26, firmware,
                               box(b"\xa9too", b"Lavf59")))


if __name__ == "__main__":
    main()
