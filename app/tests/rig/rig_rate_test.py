#!/usr/bin/env python3
"""The bundled sample rendered at other rates than its clips' 30 fps covers the same time.

The bundled rig sample (samples/video/rig: 2.6 s of timeline, 78 frames at 30 fps), its output
made WIDTH x HEIGHT and its stabilisation taken out (the world turns, so that every frame tells
its time: neighbouring frames lie below MIN_PSNR of each other), is copied into a private folder
for each render and rendered with "dorazad -batch", all at once, on the CPU path and on the GPU
path (Mesa): at its clips' rate (the reference), at its preset's PAL rate (25 fps, "as preset"),
and at the chosen rates 24 and 50 fps. Each render at another rate must hold the frames of the
selection's time at its rate (65, 63 and 130), each of them the reference's frame at or before
its time (the reference turned to that rate by ffmpeg's fps filter, its times rounded up) to
MIN_PSNR or better, and nearer to it than to the reference's next frame; its sound must last as
long as its picture (within one frame) with its first tone where the reference's is (within one
frame).

  rig_rate_test.py <build folder> <work folder>
"""

import math
import os
import re
import shutil
import sys
from array import array

from rig_renders import FAILURES, Render, check, output_size, prepare, probe, run

WIDTH, HEIGHT = 1280, 640
MIN_PSNR = 35.0
SOURCE_FRAMES = 78
# name: (the rules' frame-rate mode, their rate (0: the preset's), the output's rate, its frames)
RATES = {"30": (0, 0, 30, 78), "as-preset": (1, 0, 25, 65), "24": (1, 24, 24, 63), "50": (1, 50, 50, 130)}


def edits(mode, rate):
    """The sample's output WIDTH x HEIGHT at the given frame-rate mode and rate, its stabilisation
    taken out."""
    return [output_size(WIDTH, HEIGHT),
            (r'(<encodingRules [^>]*\bframerateMode=")\d+("[^>]*\bframerate=")[0-9.]+"',
             r'\g<1>%d\g<2>%d"' % (mode, rate), 1, "has no encoding rules"),
            (r"<stabilization.*?</stabilization>", "", 0, "holds no stabilisation to take out")]


def psnr_against(reference, movie, rate, log, later=0):
    """The PSNR of every frame of movie against the frame of reference at or before its time (or
    the later-th frame after that one), in dB (inf for equal frames)."""
    graph = ("[0:v]trim=start_frame=%d,setpts=PTS-STARTPTS,fps=%d:round=up[a];[1:v]setpts=PTS-STARTPTS[b];"
             "[a][b]psnr=shortest=1:stats_file=%s" % (later, rate, log.replace("\\", "/").replace(":", "\\:")))
    code, _, _ = run(["ffmpeg", "-v", "error", "-nostdin", "-i", reference, "-i", movie, "-lavfi", graph, "-f", "null",
                      "-"])
    values = []
    if code == 0 and os.path.exists(log):
        with open(log) as f:
            for line in f:
                m = re.search(r"psnr_avg:(\S+)", line)
                if m:
                    values.append(math.inf if m.group(1) == "inf" else float(m.group(1)))
    return values


def sound(movie):
    """The sound's length and the time of its first sample louder than a tenth of full scale, in
    seconds, from its samples at 48 kHz (None, None when it cannot be read)."""
    code, pcm, _ = run(["ffmpeg", "-v", "error", "-nostdin", "-i", movie, "-map", "0:a:0", "-ac", "1", "-ar",
                        "48000", "-f", "s16le", "-"])
    if code != 0 or not pcm:
        return None, None
    samples = array("h")
    samples.frombytes(pcm[:len(pcm) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    onset = next((i / 48000.0 for i, s in enumerate(samples) if abs(s) > 3277), None)
    return len(samples) / 48000.0, onset


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    build, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    running = []
    for gpu in (False, True):
        for name, (mode, rate, _, _) in RATES.items():
            label = "%s-%s" % ("gpu" if gpu else "cpu", name)
            folder, project = prepare(work, label, edits(mode, rate), re.S)
            running.append((gpu, name, Render(build, work, label, folder, project, gpu)))
    movies = {}
    for gpu, name, render in running:
        movie = render.finish(timeout=1400)
        if movie is not None:
            movies[(gpu, name)] = movie
    for gpu in (False, True):
        path = "GPU" if gpu else "CPU"
        reference = movies.get((gpu, "30"))
        if not check(reference is not None, "%s path: the render at the clips' rate to compare with" % path):
            continue
        _, reference_onset = sound(reference)
        check(reference_onset is not None, "%s path: the render at 30 fps has its tone" % path)
        for name, (_, _, rate, frames) in RATES.items():
            movie = movies.get((gpu, name))
            if name == "30" or movie is None:
                continue
            label = "%s path at %s (%d fps)" % (path, name, rate)
            check(probe(movie, "v:0", "r_frame_rate") == "%d/1" % rate, "%s: the video's rate is %s"
                  % (label, probe(movie, "v:0", "r_frame_rate")))
            count = probe(movie, "v:0", "nb_read_frames")
            check(count == str(frames), "%s: %s frames, %d for the selection's %.1f s" % (label, count, frames,
                                                                                       SOURCE_FRAMES / 30.0))
            values = psnr_against(reference, movie, rate, os.path.join(work, "psnr-%s-%s.log" % (path, name)))
            worst = min(values) if values else -math.inf
            check(len(values) == frames and worst >= MIN_PSNR,
                  "%s: every frame is the 30 fps frame of its time (%d compared, the worst %.2f dB, at least %.0f)"
                  % (label, len(values), worst, MIN_PSNR))
            after = psnr_against(reference, movie, rate, os.path.join(work, "psnr-%s-%s-next.log" % (path, name)), 1)
            nearer = [k for k, (own, next_one) in enumerate(zip(values, after)) if own <= next_one]
            check(after and not nearer, "%s: no frame is nearer to the 30 fps frame after its time's (%s)"
                  % (label, ", ".join(map(str, nearer[:10])) or "none"))
            try:
                video = float(probe(movie, "v:0", "duration"))
            except ValueError:
                video = -1.0
            length, onset = sound(movie)
            # Within one frame, and the AAC frame of 1024 samples the sound's last samples fill.
            check(length is not None and abs(length - video) <= 1.0 / rate + 0.025
                  and abs(length - SOURCE_FRAMES / 30.0) <= 1.0 / rate + 0.025,
                  "%s: the sound (%s s) ends with the picture (%.3f s) and the selection (%.1f s) within one frame"
                  % (label, length, video, SOURCE_FRAMES / 30.0))
            check(onset is not None and reference_onset is not None and abs(onset - reference_onset) <= 1.0 / rate,
                  "%s: the first tone at %s s, at 30 fps at %s s" % (label, onset, reference_onset))
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
