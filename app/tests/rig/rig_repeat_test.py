#!/usr/bin/env python3
"""One project rendered several times at once gives the same pictures and sound every time.

The bundled rig sample (samples/video/rig), its output 1920 x 960 and its timeline the first
1.2 s (36 frames), is copied into a private
folder for each render (its own project, clips and settings) and rendered with "dorazad -batch",
eight at once: on the CPU path on one core (taskset -c 0), on two (taskset -c 0-1) and four times
on the whole machine, and on the GPU path (Mesa) on two cores and on the whole machine. Every
render holds its preset's ceiling and buffer (libx264's settings in the stream), and every render
of a path the same sound stream, byte for byte (as "ffmpeg -map 0:a -c copy -f md5" reads it),
and the same video stream where the encoder gives it; where it does not (under the buffer limit
a slice's rows may depend on how far the others have come), every picture must agree with the
first render's to 40 dB (luma, ffmpeg's psnr filter): a band of a picture coded coarser is
30-odd. Each has a picture for every frame of the project's timeline.

  rig_repeat_test.py <build folder> <work folder>
"""

import os
import re
import shutil
import subprocess
import sys

# The renders' private settings, data and caches, as the input-kinds check makes them, and its
# list of failures.
from rig_inputs_test import FAILURES, check, environment

WIDTH, HEIGHT = 1920, 960
# The least luma PSNR of a picture against the same picture of another render.
AGREEMENT_DB = 40.0
END_MS = 1200
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "samples", "video", "rig")

def run(args):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def prepare(work, name):
    """A copy of the sample in a folder of its own, its output WIDTH x HEIGHT, its timeline from 0
    to END_MS."""
    folder = os.path.join(work, name)
    shutil.copytree(SAMPLE, folder)
    project = os.path.join(folder, "rig.vvpj")
    with open(project, encoding="utf-8") as f:
        text = f.read()
    text, n = re.subn(r'(<finalRender [^>]*\bnCols=")\d+("[^>]*\bnRows=")\d+"',
                      r'\g<1>%d\g<2>%d"' % (WIDTH, HEIGHT), text, count=1)
    if n != 1:
        raise RuntimeError("the sample project names no output size")
    text, n = re.subn(r'(<timeLine [^>]*\bstart=")\d+("[^>]*\bend=")\d+"', r'\g<1>0\g<2>%d"' % END_MS, text, count=1)
    if n != 1:
        raise RuntimeError("the sample project has no timeline")
    with open(project, "w", encoding="utf-8") as f:
        f.write(text)
    return folder, project


def ffmpeg_md5(movie, stream, copy):
    code, out = run(["ffmpeg", "-v", "error", "-nostdin", "-i", movie, "-map", "0:%s" % stream]
                    + (["-c", "copy"] if copy else []) + ["-f", "md5", "-"])
    m = re.search(r"MD5=([0-9a-f]+)", out)
    return m.group(1) if code == 0 and m else "unread: " + out[-300:]


def x264_settings(movie):
    """The "key=value" words libx264 wrote into the movie's H.264 stream."""
    p = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", movie, "-map", "0:v:0", "-c", "copy", "-f", "h264",
                        "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)
    at = p.stdout.find(b"x264 - core")
    if at < 0:
        return {}
    text = p.stdout[at:p.stdout.find(b"\0", at)].decode("latin-1")
    return dict(w.split("=", 1) for w in text.split() if "=" in w)


def least_agreement(a, b):
    """The least luma PSNR of a picture of movie b against the same picture of movie a, and its
    picture number; None when they cannot be compared."""
    code, out = run(["ffmpeg", "-v", "error", "-nostdin", "-i", a, "-i", b, "-lavfi",
                     "[0:v][1:v]psnr=stats_file=-", "-f", "null", "-"])
    values = re.findall(r"n:(\d+) .*?psnr_y:(\S+)", out)
    if code != 0 or not values:
        return None
    return min((float(v) if v != "inf" else 99.0, int(n)) for n, v in values)


def probe(movie, stream, entry):
    code, out = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                     "stream=" + entry, "-of", "default=nw=1:nk=1", movie])
    return out.strip() if code == 0 else "unread"


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    build, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    frames = END_MS * 30 // 1000
    cpus = sorted(os.sched_getaffinity(0))
    one, two = str(cpus[0]), "%d,%d" % (cpus[0], cpus[min(1, len(cpus) - 1)])
    # name, path, the cores it may run on (None: the whole machine)
    renders = [("cpu-one-core", False, one), ("cpu-two-cores", False, two), ("cpu-whole-1", False, None),
               ("cpu-whole-2", False, None), ("cpu-whole-3", False, None), ("cpu-whole-4", False, None),
               ("gpu-two-cores", True, two),
               ("gpu-whole", True, None)]
    running = []
    for name, gpu, cores in renders:
        folder, project = prepare(work, name)
        args = [os.path.join(build, "app", "dorazad"), "-batch", project]
        if not os.environ.get("DISPLAY"):
            args = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -noreset"] + args
        if cores:
            args = ["taskset", "-c", cores] + args
        log = open(os.path.join(work, name + ".log"), "w")
        running.append((name, gpu, folder, log, subprocess.Popen(args, env=environment(folder, gpu), cwd=folder,
                                                                 stdout=log, stderr=subprocess.STDOUT)))
    results = {}
    for name, gpu, folder, log, p in running:
        code = p.wait(timeout=900)
        log.close()
        movie = os.path.join(folder, "rig.mp4")
        if not check(code == 0 and os.path.exists(movie), "%s: dorazad -batch exits 0 (exit code %d)" % (name, code)):
            with open(os.path.join(work, name + ".log"), errors="replace") as f:
                print(f.read()[-3000:])
            continue
        size = probe(movie, "v:0", "width,height").split()
        count = probe(movie, "v:0", "nb_read_frames")
        check(size == [str(WIDTH), str(HEIGHT)] and count == str(frames),
              "%s: %s pictures of %s, %d of %d x %d wanted" % (name, count, "x".join(size), frames, WIDTH, HEIGHT))
        check(probe(movie, "a:0", "codec_name") == "aac", "%s: has its AAC sound" % name)
        x264 = x264_settings(movie)
        check(x264.get("vbv_maxrate") == "9000" and x264.get("vbv_bufsize") == "18000",
              "%s: held to the preset's ceiling through its buffer (%s)"
              % (name, " ".join("%s=%s" % (k, x264.get(k)) for k in ("bitrate", "vbv_maxrate", "vbv_bufsize"))))
        results[name] = (gpu, movie, {what: ffmpeg_md5(movie, stream, copy) for what, stream, copy in
                                      (("video stream", "v", True), ("sound stream", "a", True),
                                       ("decoded sound", "a", False))})
    for gpu, path in ((False, "CPU"), (True, "GPU")):
        names = [n for n, (g, _, _) in results.items() if g == gpu]
        if not check(len(names) >= 2, "%s path: %d renders to compare" % (path, len(names))):
            continue
        first = results[names[0]]
        for what in ("sound stream", "decoded sound"):
            seen = {}
            for n in names:
                seen.setdefault(results[n][2][what], []).append(n)
            check(len(seen) == 1, "%s path: one %s in every render (%s)"
                  % (path, what, "; ".join("%s: %s" % (", ".join(v), k) for k, v in seen.items())))
        for n in names[1:]:
            if results[n][2]["video stream"] == first[2]["video stream"]:
                check(True, "%s path: %s has the video stream of %s" % (path, n, names[0]))
                continue
            least = least_agreement(first[1], results[n][1])
            check(least is not None and least[0] >= AGREEMENT_DB,
                  "%s path: every picture of %s agrees with %s's to %.0f dB (least: %s)"
                  % (path, n, names[0], AGREEMENT_DB,
                     "unread" if least is None else "%.2f dB at picture %d" % least))
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
