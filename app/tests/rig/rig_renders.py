"""What the checks that render the bundled rig sample with "dorazad -batch" share.

The sample (samples/video/rig) copied into a folder of its own and its project edited, each
render launched in its own settings, data and caches (as the input-kinds check makes them) and
waited for, ffprobe's entries of a movie, and the comparison of every band of rows of every
picture of several renders against the pictures they were made from.
"""

import os
import re
import shutil
import subprocess

# The renders' private settings, data and caches, as the input-kinds check makes them, and its
# list of failures.
from rig_inputs_test import FAILURES, check, environment

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "samples", "video", "rig")
# Eight rows of macroblocks: the rows a slice of the H.264 stream is made of, eight at a time.
BAND_ROWS = 128


def run(args, timeout=600):
    """The exit code, the standard output (bytes) and the error output (text) of a command."""
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


# Edits of the sample's project: (pattern, replacement, how many to replace (0: all), what the
# project lacks when the pattern matches nothing).
def output_size(width, height):
    return (r'(<finalRender [^>]*\bnCols=")\d+("[^>]*\bnRows=")\d+"', r'\g<1>%d\g<2>%d"' % (width, height), 1,
            "names no output size")


def timeline(start, end):
    return (r'(<timeLine [^>]*\bstart=")\d+("[^>]*\bend=")\d+"', r'\g<1>%d\g<2>%d"' % (start, end), 1,
            "has no timeline")


def copy_sample(folder):
    """The sample copied into folder; its project's path."""
    shutil.copytree(SAMPLE, folder)
    return os.path.join(folder, "rig.vvpj")


def edit_project(project, edits, flags=0):
    with open(project, encoding="utf-8") as f:
        text = f.read()
    for pattern, replacement, count, lack in edits:
        text, n = re.subn(pattern, replacement, text, count=count, flags=flags)
        if n == 0:
            raise RuntimeError("the sample project %s" % lack)
    with open(project, "w", encoding="utf-8") as f:
        f.write(text)
    return text


def prepare(work, name, edits, flags=0):
    """A copy of the sample in work/name, its project edited; the folder and the project."""
    folder = os.path.join(work, name)
    project = copy_sample(folder)
    edit_project(project, edits, flags)
    return folder, project


class Render:
    """One "dorazad -batch" of a project, its output into its log work/label.log."""

    def __init__(self, build, work, label, folder, project, gpu=False, cores=None):
        self.label, self.folder = label, folder
        self.log_path = os.path.join(work, label + ".log")
        args = [os.path.join(build, "app", "dorazad"), "-batch", project]
        if not os.environ.get("DISPLAY"):
            args = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -noreset"] + args
        if cores:
            args = ["taskset", "-c", cores] + args
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(args, env=environment(folder, gpu), cwd=folder, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    def finish(self, timeout=900, output="rig.mp4"):
        """The render's output once it exits 0 with it; None (a failure, the log's end shown)
        otherwise."""
        code = self.process.wait(timeout=timeout)
        self.log.close()
        path = os.path.join(self.folder, output)
        if check(code == 0 and os.path.exists(path), "%s: dorazad -batch exits 0 (exit code %d)" % (self.label, code)):
            return path
        with open(self.log_path, errors="replace") as f:
            print(f.read()[-3000:])
        return None


def probe(movie, stream, entry):
    code, out, _ = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                        "stream=" + entry, "-of", "default=nw=1:nk=1", movie])
    return out.decode("utf-8", "replace").strip() if code == 0 else "unread"


def band_psnrs(movie, source, width, height, scratch):
    """The luma PSNR (ffmpeg's psnr filter, 99 for equal bands) of every band of BAND_ROWS rows
    of every picture of movie against the same rows of the same picture of source (a movie or
    a picture pattern of 30 a second), picture after picture: a list of the bands of each
    picture; None when ffmpeg cannot compare them."""
    source_input = ["-framerate", "30", "-i", source] if "%" in source else ["-i", source]
    tops = list(range(0, height, BAND_ROWS))
    # Both in ffmpeg's grey: the movie's luma and the source's as ffmpeg converts the pictures.
    chains = ["[%d:v]setpts=PTS-STARTPTS,format=gray,split=%d%s"
              % (k, len(tops), "".join("[%s%d]" % (tag, i) for i in range(len(tops)))) for k, tag in ((0, "m"), (1, "s"))]
    os.makedirs(scratch, exist_ok=True)
    logs = []
    for i, top in enumerate(tops):
        rows = min(BAND_ROWS, height - top)
        log = os.path.join(scratch, "band-%d.log" % i)
        if os.path.exists(log):
            os.remove(log)
        logs.append(log)
        crop = "crop=%d:%d:0:%d" % (width, rows, top)
        chains.append("[m%d]%s[cm%d];[s%d]%s[cs%d];[cm%d][cs%d]psnr=shortest=1:stats_file=%s"
                      % (i, crop, i, i, crop, i, i, i, log.replace("\\", "/").replace(":", "\\:")))
    code, _, _ = run(["ffmpeg", "-v", "error", "-nostdin", "-i", movie] + source_input
                     + ["-lavfi", ";".join(chains), "-f", "null", "-"])
    if code != 0:
        return None
    columns = []
    for log in logs:
        if not os.path.exists(log):
            return None
        with open(log) as f:
            values = re.findall(r"psnr_y:(\S+)", f.read())
        columns.append([99.0 if v == "inf" else min(99.0, float(v)) for v in values])
    if not columns[0] or any(len(c) != len(columns[0]) for c in columns):
        return None
    return [[c[n] for c in columns] for n in range(len(columns[0]))]


def coarser_bands(runs, spread_db, floor_db):
    """The bands coded coarser among renders of the same pictures: runs maps each render's name
    to its band_psnrs against the source. Every band of every picture of every render must come
    within spread_db of the same band of every other render (the best and the worst of them),
    and reach floor_db against the source. The findings, worst first: (how far too coarse in
    dB, render, picture, first row, text)."""
    findings = []
    names = sorted(runs)
    for name in names:
        for n, bands in enumerate(runs[name]):
            for b, value in enumerate(bands):
                if value < floor_db:
                    findings.append((floor_db - value, name, n, b * BAND_ROWS,
                                     "%s: picture %d, rows %d on: %.2f dB against the source, under %.1f"
                                     % (name, n, b * BAND_ROWS, value, floor_db)))
    pictures = min((len(runs[name]) for name in names), default=0)
    for n in range(pictures):
        for b in range(len(runs[names[0]][n])):
            best = max(names, key=lambda name: runs[name][n][b])
            for name in names:
                gap = runs[best][n][b] - runs[name][n][b]
                if gap > spread_db:
                    findings.append((gap, name, n, b * BAND_ROWS,
                                     "%s: picture %d, rows %d on: %.2f dB against the source, %.2f dB under %s's"
                                     % (name, n, b * BAND_ROWS, runs[name][n][b], gap, best)))
    return sorted(findings, key=lambda f: -f[0])
