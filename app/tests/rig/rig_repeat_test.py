#!/usr/bin/env python3
"""One project rendered several times at once gives the same pictures and sound every time.

The bundled rig sample (samples/video/rig), its output 1920 x 960 and its timeline the first
1.2 s (36 frames), is copied into a private folder for each render (its own project, clips and
settings) and rendered with "dorazad -batch", ten at once: on the CPU path on one core (taskset
-c 0), on two (taskset -c 0-1) and four times on the whole machine, on the GPU path (Mesa) on two
cores and on the whole machine, and on each path once as pictures (the project's picture output,
PNG): the source, the very pictures the renderer of that path hands to the encoder. Every render
holds its preset's ceiling and buffer (libx264's settings in the stream), and every render of a
path the same sound stream, byte for byte (as "ffmpeg -map 0:a -c copy -f md5" reads it). Where
the encoder does not give the same video stream (under the buffer limit a slice's rows may
depend on how far the others have come), no band of rows may be coded coarser for it: every band
of 128 rows (8 rows of macroblocks) of every picture of every render of a path, as luma PSNR
against the same rows of its source picture (ffmpeg's psnr filter), comes within SPREAD_DB of
the same band of every other render of that path and reaches FLOOR_DB. A whole picture hides a
coarse band (one slice of six at 10 dB coarser still scores about 40 dB over a 1920 x 960
picture), a band cannot. Each has a picture for every frame of the project's timeline.

Before it is trusted, the band comparison is shown to find a band coded coarser: the first CPU
render with the coding error of one band of rows against the source made 10 dB coarser (its other
rows kept, the whole coded losslessly) is reported, in every picture and in that band alone,
beside the render it was made from (a whole picture of it still agrees with the render's to about
40 dB); and one made 20 dB coarser, alone, under the floor.

  rig_repeat_test.py <build folder> <work folder>
"""

import os
import re
import shutil
import subprocess
import sys

from rig_renders import (BAND_ROWS, FAILURES, Render, band_psnrs, check, coarser_bands, edit_project, output_size,
                         prepare, probe, run, timeline)

WIDTH, HEIGHT = 1920, 960
END_MS = 1200
# The most a band of a render may lie under the same band of another render, and the least it
# must reach, luma PSNR against its source picture: the renders' bands lie at about 36 to 51 dB,
# the same in every render, a band coded 10 dB coarser far under the others' and one coded 20 dB
# coarser under the floor.
SPREAD_DB = 2.0
FLOOR_DB = 32.0
# The first row of the fixtures' coarse band.
COARSE_TOP = 3 * BAND_ROWS


def ffmpeg_md5(movie, stream, copy):
    code, out, err = run(["ffmpeg", "-v", "error", "-nostdin", "-i", movie, "-map", "0:%s" % stream]
                         + (["-c", "copy"] if copy else []) + ["-f", "md5", "-"])
    m = re.search(rb"MD5=([0-9a-f]+)", out)
    return m.group(1).decode() if code == 0 and m else "unread: " + err[-300:]


def x264_settings(movie):
    """The "key=value" words libx264 wrote into the movie's H.264 stream."""
    p = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", movie, "-map", "0:v:0", "-c", "copy", "-f", "h264",
                        "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)
    at = p.stdout.find(b"x264 - core")
    if at < 0:
        return {}
    text = p.stdout[at:p.stdout.find(b"\0", at)].decode("latin-1")
    return dict(w.split("=", 1) for w in text.split() if "=" in w)


def coarse_band_fixture(movie, source, work, coarser_db):
    """The movie with the coding error of its band of rows from COARSE_TOP against the source
    made coarser_db coarser (its power multiplied), its other rows as they were: the whole
    losslessly coded, a stream with one band coded coarser."""
    fixture = os.path.join(work, "coarse-fixture-%d.mp4" % coarser_db)
    gain = 10.0 ** (coarser_db / 20.0)
    graph = ("[1:v]format=yuv420p,setpts=PTS-STARTPTS[s];[0:v]format=yuv420p,setpts=PTS-STARTPTS,split[r][o];"
             "[r][s]lut2=c0='clip(y+%.4f*(x-y),0,255)':c1=x:c2=x,crop=%d:%d:0:%d[band];"
             "[o][band]overlay=0:%d:format=yuv420:shortest=1" % (gain, WIDTH, BAND_ROWS, COARSE_TOP, COARSE_TOP))
    code, _, err = run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", movie, "-framerate", "30", "-i", source, "-an",
                        "-filter_complex", graph, "-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", fixture])
    if code != 0:
        raise RuntimeError("ffmpeg cannot make the coarse-band fixture: " + err[-500:])
    return fixture


def self_check(movie, source, work):
    """The band comparison finds the fixtures' coarse band in every picture and nowhere else:
    10 dB coarser beside the render it was made from, 20 dB coarser (under the floor) alone."""
    own = band_psnrs(movie, source, WIDTH, HEIGHT, os.path.join(work, "bands-fixture-own"))
    band = COARSE_TOP // BAND_ROWS
    for coarser_db, beside in ((10, True), (20, False)):
        fixture = coarse_band_fixture(movie, source, work, coarser_db)
        coarse = band_psnrs(fixture, source, WIDTH, HEIGHT, os.path.join(work, "bands-fixture-%d" % coarser_db))
        if not check(coarse is not None and own is not None and len(coarse) == len(own),
                     "self-check: the fixture %d dB coarser is compared with its source" % coarser_db):
            continue
        drops = [o[band] - c[band] for o, c in zip(own, coarse)]
        others = max(abs(o[b] - c[b]) for o, c in zip(own, coarse) for b in range(len(o)) if b != band)
        check(min(drops) >= coarser_db - 2 and others < 0.05,
              "self-check: the fixture's rows %d on are %d dB coarser than the render's (%.2f to %.2f dB), its other "
              "rows as they were (%.3f dB off)" % (COARSE_TOP, coarser_db, min(drops), max(drops), others))
        runs = {"coarse-fixture": coarse, "render": own} if beside else {"coarse-fixture": coarse}
        findings = coarser_bands(runs, SPREAD_DB, FLOOR_DB)
        found = {n for _, name, n, top, _ in findings if name == "coarse-fixture" and top == COARSE_TOP}
        stray = [text for _, name, n, top, text in findings if name != "coarse-fixture" or top != COARSE_TOP]
        check(found == set(range(len(coarse))) and not stray,
              "self-check %s: the band %d dB coarser is found in %d of %d pictures, nothing else (%s)"
              % ("beside the render it was made from" if beside else "alone", coarser_db, len(found), len(coarse),
                 "; ".join(stray[:3]) or "none"))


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
    edits = [output_size(WIDTH, HEIGHT), timeline(0, END_MS)]
    # name, path, the cores it may run on (None: the whole machine)
    renders = [("cpu-one-core", False, one), ("cpu-two-cores", False, two), ("cpu-whole-1", False, None),
               ("cpu-whole-2", False, None), ("cpu-whole-3", False, None), ("cpu-whole-4", False, None),
               ("gpu-two-cores", True, two),
               ("gpu-whole", True, None)]
    running = []
    for name, gpu, cores in renders:
        folder, project = prepare(work, name, edits)
        running.append((gpu, Render(build, work, name, folder, project, gpu, cores)))
    # The sources: each path's pictures as PNG files, in the folder named as the movie.
    sources = {}
    for gpu in (False, True):
        name = "%s-source" % ("gpu" if gpu else "cpu")
        folder, project = prepare(work, name, edits + [
            (r'(<output [^>]*\btype=")\d+"', r'\g<1>2"', 1, "has no output"),
            (r'(<finalRender [^>]*\bfileType=")\w+"', r'\g<1>png"', 1, "has no picture type")])
        sources[gpu] = Render(build, work, name, folder, project, gpu)
    results = {}
    for gpu, render in running:
        name = render.label
        movie = render.finish(timeout=1400)
        if movie is None:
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
    for gpu in (False, True):
        pictures = sources[gpu].finish(timeout=1400)
        if pictures is not None:
            count = len([f for f in os.listdir(pictures) if re.fullmatch(r"\d{6}\.png", f)])
            if check(count == frames, "%s: %d pictures, %d wanted" % (sources[gpu].label, count, frames)):
                sources[gpu] = os.path.join(pictures, "%06d.png")
                continue
        sources[gpu] = None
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
        source = sources[gpu]
        if not check(source is not None, "%s path: the source pictures to compare with" % path):
            continue
        if not gpu:
            self_check(first[1], source, work)
        # The bands of each video stream once: renders of the same stream have the same bands.
        streams, bands = {}, {}
        for n in names:
            streams.setdefault(results[n][2]["video stream"], []).append(n)
        for same in streams.values():
            measured = band_psnrs(results[same[0]][1], source, WIDTH, HEIGHT, os.path.join(work, "bands-" + same[0]))
            if check(measured is not None and len(measured) == frames,
                     "%s path: %s is compared band by band with the source (%s pictures)"
                     % (path, ", ".join(same), "none" if measured is None else len(measured))):
                bands.update({n: measured for n in same})
        findings = coarser_bands(bands, SPREAD_DB, FLOOR_DB)
        values = [v for b in bands.values() for picture in b for v in picture]
        check(not findings, "%s path: no band of rows of any picture is coded coarser in any render (bands from "
                            "%.2f to %.2f dB against the source, at least %.0f and within %.0f of each other)%s"
              % (path, min(values, default=0), max(values, default=0), FLOOR_DB, SPREAD_DB,
                 "".join("\n      " + f[4] for f in findings[:10])))
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
