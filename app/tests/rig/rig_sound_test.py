#!/usr/bin/env python3
"""The render takes the sound of the project's sound clip wherever its clips lie.

The bundled rig sample (samples/video/rig), its output made 640 x 320 and its timeline the first
1.2 s, each clip's sound replaced by a tone of its own (rig1 500 Hz, rig2 1000 Hz, rig3 1500 Hz,
rig4 2000 Hz; the pictures copied as they are), is rendered with "dorazad -batch" as it is and as
the project reads once rig2.mp4 was found again in a folder "a_moved" beside the project's folder
(its clip and its frame picture moved there, the project naming "../a_moved/rig2.mp4" and
"../a_moved/rig2.mp4.jpg" where it named rig2): that folder's path sorts before the others, but
the project's "audio" index counts the videos as the file lists them (rig1 first, then rig2).
With "audio" 0 every render holds the 500-Hz tone of rig1, with "audio" 1 the 1000-Hz tone of rig2
(as ffmpeg decodes the sound: the strongest of the four tones by far), and every render holds the
pictures of the unmoved render, as ffmpeg decodes them.

  rig_sound_test.py <build folder> <work folder>
"""

import math
import os
import re
import shutil
import struct
import sys

from rig_renders import FAILURES, SAMPLE, Render, check, copy_sample, edit_project, output_size, probe, run, timeline

WIDTH, HEIGHT = 640, 320
END_MS = 1200
RATE = 48000
TONES = {1: 500, 2: 1000, 3: 1500, 4: 2000}


def make_tone_clips(folder):
    """The sample's clips, each with its tone as its only sound, into folder."""
    os.makedirs(folder)
    for n, hz in TONES.items():
        code, _, err = run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", os.path.join(SAMPLE, "rig%d.mp4" % n),
                            "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=%d:duration=3" % (hz, RATE),
                            "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-ac", "1", "-shortest",
                            os.path.join(folder, "rig%d.mp4" % n)])
        if code != 0:
            raise RuntimeError("ffmpeg cannot make the tone clip of rig%d: %s" % (n, err))


def prepare(work, tones, name, moved, audio):
    """A copy of the sample with the tone clips in work/name/rig, its output WIDTH x HEIGHT, its
    timeline from 0 to END_MS and its "audio" index given; rig2 moved to work/name/a_moved when
    asked."""
    root = os.path.join(work, name)
    folder = os.path.join(root, "rig")
    project = copy_sample(folder)
    for n in TONES:
        shutil.copyfile(os.path.join(tones, "rig%d.mp4" % n), os.path.join(folder, "rig%d.mp4" % n))
    edits = [output_size(WIDTH, HEIGHT), timeline(0, END_MS),
             (r'(<output [^>]*\baudio=")\d+"', r'\g<1>%d"' % audio, 1, "has no output")]
    if moved:
        os.makedirs(os.path.join(root, "a_moved"))
        for f in ("rig2.mp4", "rig2.mp4.jpg"):
            shutil.move(os.path.join(folder, f), os.path.join(root, "a_moved", f))
        # The video, its stabilisation and exposure entries, and its frame picture.
        edits.append((r'"rig2\.mp4', '"../a_moved/rig2.mp4', 0, "names no rig2.mp4"))
    text = edit_project(project, edits)
    if moved and not re.search(r'<videos>\s*<video file="rig1\.mp4"[^>]*/>\s*<video file="\.\./a_moved/rig2\.mp4"', text):
        raise RuntimeError("the moved project does not list rig1, then the moved rig2")
    return folder, project


def tone_powers(movie):
    """The power of each tone in the decoded sound of the movie (mono, RATE), by Goertzel over
    the whole sound; None when ffmpeg cannot decode it."""
    code, pcm, _ = run(["ffmpeg", "-v", "error", "-nostdin", "-i", movie, "-map", "0:a:0", "-ac", "1", "-ar", str(RATE),
                        "-f", "s16le", "-"])
    if code != 0 or len(pcm) < 2 * RATE // 10:
        return None
    samples = struct.unpack("<%dh" % (len(pcm) // 2), pcm[:len(pcm) // 2 * 2])
    powers = {}
    for n, hz in TONES.items():
        coefficient = 2.0 * math.cos(2.0 * math.pi * hz / RATE)
        s1 = s2 = 0.0
        for x in samples:
            s1, s2 = x + coefficient * s1 - s2, s1
        powers[n] = s1 * s1 + s2 * s2 - coefficient * s1 * s2
    return powers


def pictures_md5(movie):
    code, out, err = run(["ffmpeg", "-v", "error", "-nostdin", "-i", movie, "-map", "0:v:0", "-f", "md5", "-"])
    m = re.search(rb"MD5=([0-9a-f]+)", out)
    return m.group(1).decode() if code == 0 and m else "unread: " + err[-300:]


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    build, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tones = os.path.join(work, "tones")
    make_tone_clips(tones)
    # name, rig2 moved to a_moved, the project's "audio" index, the clip whose tone is wanted
    cases = [("unmoved-audio0", False, 0, 1), ("unmoved-audio1", False, 1, 2),
             ("moved-audio0", True, 0, 1), ("moved-audio1", True, 1, 2)]
    running = []
    for name, moved, audio, wanted in cases:
        folder, project = prepare(work, tones, name, moved, audio)
        running.append((wanted, Render(build, work, name, folder, project)))
    pictures = {}
    for wanted, render in running:
        name = render.label
        movie = render.finish()
        if movie is None:
            continue
        frames = probe(movie, "v:0", "nb_read_frames")
        check(frames == str(END_MS * 30 // 1000), "%s: %s pictures, %d wanted" % (name, frames, END_MS * 30 // 1000))
        powers = tone_powers(movie)
        if check(powers is not None, "%s: ffmpeg decodes its sound" % name):
            strongest = max(powers, key=powers.get)
            others = max(v for n, v in powers.items() if n != wanted)
            check(strongest == wanted and powers[wanted] > 100.0 * others,
                  "%s: the sound is the %d-Hz tone of rig%d (tone powers: %s)"
                  % (name, TONES[wanted], wanted,
                     ", ".join("%d Hz %.3g" % (TONES[n], v) for n, v in sorted(powers.items()))))
        pictures[name] = pictures_md5(movie)
    reference = pictures.get("unmoved-audio0")
    if check(reference is not None and not reference.startswith("unread"), "the unmoved render's pictures decode"):
        for name, md5 in pictures.items():
            check(md5 == reference, "%s: the pictures of the unmoved render (%s, %s)" % (name, md5, reference))
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
