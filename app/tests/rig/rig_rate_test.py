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
import subprocess
import sys
from array import array

# The renders' private settings, data and caches, as the input-kinds check makes them, and its
# list of failures.
from rig_inputs_test import FAILURES, check, environment

WIDTH, HEIGHT = 1280, 640
MIN_PSNR = 35.0
SOURCE_FRAMES = 78
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "samples", "video", "rig")
# name: (the rules' frame-rate mode, their rate (0: the preset's), the output's rate, its frames)
RATES = {"30": (0, 0, 30, 78), "as-preset": (1, 0, 25, 65), "24": (1, 24, 24, 63), "50": (1, 50, 50, 130)}

def run(args):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    return p.returncode, p.stdout


def prepare(work, name, mode, rate):
    """A copy of the sample in a folder of its own, its output WIDTH x HEIGHT at the given
    frame-rate mode and rate."""
    folder = os.path.join(work, name)
    shutil.copytree(SAMPLE, folder)
    project = os.path.join(folder, "rig.vvpj")
    with open(project, encoding="utf-8") as f:
        text = f.read()
    text, n = re.subn(r'(<finalRender [^>]*\bnCols=")\d+("[^>]*\bnRows=")\d+"',
                      r'\g<1>%d\g<2>%d"' % (WIDTH, HEIGHT), text, count=1)
    if n != 1:
        raise RuntimeError("the sample project names no output size")
    text, n = re.subn(r'(<encodingRules [^>]*\bframerateMode=")\d+("[^>]*\bframerate=")[0-9.]+"',
                      r'\g<1>%d\g<2>%d"' % (mode, rate), text, count=1)
    if n != 1:
        raise RuntimeError("the sample project has no encoding rules")
    text, n = re.subn(r"<stabilization.*?</stabilization>", "", text, flags=re.S)
    if n != 1:
        raise RuntimeError("the sample project holds no stabilisation to take out")
    with open(project, "w", encoding="utf-8") as f:
        f.write(text)
    return folder, project


def probe(movie, stream, entry):
    code, out = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                     "stream=" + entry, "-of", "default=nw=1:nk=1", movie])
    return out.decode("utf-8", "replace").strip() if code == 0 else "unread"


def psnr_against(reference, movie, rate, log, later=0):
    """The PSNR of every frame of movie against the frame of reference at or before its time (or
    the later-th frame after that one), in dB (inf for equal frames)."""
    graph = ("[0:v]trim=start_frame=%d,setpts=PTS-STARTPTS,fps=%d:round=up[a];[1:v]setpts=PTS-STARTPTS[b];"
             "[a][b]psnr=shortest=1:stats_file=%s" % (later, rate, log.replace("\\", "/").replace(":", "\\:")))
    code, _ = run(["ffmpeg", "-v", "error", "-nostdin", "-i", reference, "-i", movie, "-lavfi", graph, "-f", "null", "-"])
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
    code, pcm = run(["ffmpeg", "-v", "error", "-nostdin", "-i", movie, "-map", "0:a:0", "-ac", "1", "-ar", "48000",
                     "-f", "s16le", "-"])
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
            folder, project = prepare(work, label, mode, rate)
            args = [os.path.join(build, "app", "dorazad"), "-batch", project]
            if not os.environ.get("DISPLAY"):
                args = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -noreset"] + args
            log = open(os.path.join(work, label + ".log"), "w")
            running.append((label, gpu, name, folder, log,
                            subprocess.Popen(args, env=environment(folder, gpu), cwd=folder, stdout=log,
                                             stderr=subprocess.STDOUT)))
    movies = {}
    for label, gpu, name, folder, log, p in running:
        code = p.wait(timeout=1400)
        log.close()
        movie = os.path.join(folder, "rig.mp4")
        if check(code == 0 and os.path.exists(movie), "%s: dorazad -batch exits 0 (exit code %d)" % (label, code)):
            movies[(gpu, name)] = movie
        else:
            with open(os.path.join(work, label + ".log"), errors="replace") as f:
                print(f.read()[-3000:])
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
