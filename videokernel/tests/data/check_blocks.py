#!/usr/bin/env python3
"""Decodes the binary blocks of a saved video project on its own and checks their records."""
import base64
import struct
import sys
import xml.etree.ElementTree as ET


def records(text, size):
    data = base64.b64decode(text)
    assert len(data) % size == 0, (len(data), size)
    return [data[i:i + size] for i in range(0, len(data), size)]


def main(path):
    root = ET.parse(path).getroot()
    stab = root.find("stabilization")
    motions = {}
    for video in stab.findall("video"):
        if "motion" in video.attrib:
            for r in records(video.get("motion"), 40):
                frame, x, y, z, w = struct.unpack(">q4d", r)
                motions[(video.get("file"), frame)] = (x, y, z, w)
    assert motions[("a.mp4", 12)] == (0.0, 0.0, 0.0, 1.0), motions
    assert motions[("a.mp4", 13)] == (0.5, -0.5, 0.5, 0.5), motions
    merged = stab.find("mergedMotions")
    delta = [struct.unpack(">q4d", r) for r in records(merged.get("deltaRotation_robust"), 40)]
    assert delta == [(5, 1.0, 0.0, 0.0, 0.0)], delta
    rig = [struct.unpack(">4d", r) for r in records(merged.get("rigStabilisationRotation"), 32)]
    assert rig == [(0.0, 0.0, 1.0, 0.0), (0.0, 0.0, 0.0, 1.0)], rig
    rms = [struct.unpack(">i2d", r) for r in records(root.find("rmsCurve").get("curve"), 20)]
    assert rms == [(30, 0.75, 1.0), (31, 0.5, -1.0)], rms
    exposure = [struct.unpack(">qd", r) for r in records(root.find("exposure").find("video").get("curve"), 16)]
    assert exposure == [(12, 1.25)], exposure
    print("blocks ok")


if __name__ == "__main__":
    main(sys.argv[1])
