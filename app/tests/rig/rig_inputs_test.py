#!/usr/bin/env python3
"""Every kind of input the program accepts through every job action, on the rig's clips.

The set-up ("make") films a small rig (samples/video/make-rig.sh) whose world turns in bursts of
irregular lengths, so that the motion sync can place the clips, turns its four clips into each
kind of input (MP4, MOV, AVI with MJPEG, MPEG-4 or H.264, an MPEG program stream, ".zvi" image
sequences of PNG and of JPEG pictures, chaptered recordings of two MP4 files each, MP4 clips cut
to 2 s with "ffmpeg -c copy", all four and one among whole clips, MP4 clips joined to themselves
with "-c copy", one clip with every 7th frame dropped and its times kept), runs the job actions on the
MP4 clips as the main window runs them (dorazad-sample-project --rig: sound sync, motion sync,
the stitch, the motions) and renders that project with "dorazad -batch", its first 2.6 s on the
CPU path and the frames about the chapters' cut on the GPU path (Mesa): the references. One
check per kind ("check KIND") then runs the same actions on the kind's clips and renders the
reference project with its videos replaced by the kind's, all with the program's own decoders.

Checked: the sound sync finds the clips' offsets (0, 7, 3 and 12 frames) where there is sound and
keeps the offsets, saying "not reliable", where there is none; the motion sync finds the same
offsets from the motion alone (the clips cut to 2 s are shorter than its window: it says "not
reliable" and keeps the sound's); the stitch puts every camera at its yaw and the motions run;
on both paths the render exits 0 at the clips' rate with as many frames as the MP4 render (fewer
where cut clips end before), each of them the MP4 render's frame of its own time (for dropped
frames, that of the render of ffmpeg's own pictures of each frame time) (PSNR, and no shift of the
MP4 render's frames by up to 3 frames matches better). A failure names the kind and the action.

  rig_inputs_test.py make <build folder> <work folder>
  rig_inputs_test.py check <build folder> <work folder> <kind>
"""

import glob
import math
import os
import re
import shutil
import subprocess
import sys

SIDE = 480          # the clips' frame size
SECONDS = 8         # their length: the motion sync compares 200 frames of motion
WIDTH = 1024        # the render's width
FOCAL = 9.2         # 35-mm focal of a 190-degree equidistant circle filling a square frame
REFERENCE_MS = 1500
MIN_PSNR = 30.0     # dB, the worst frame against the MP4 render
# The frames rendered on the GPU path: from 1.4 s to 2.1 s of the timeline, where every clip
# (0, 7, 3 and 12 frames ahead) passes from its first chapter into its second (at 2 s).
GPU_START_MS = 1400
GPU_FRAMES = 21
# The frames rendered on the CPU path: the first 2.6 s of the timeline.
CPU_START_MS = 0
CPU_FRAMES = 78
OFFSETS_MS = ["0", "233", "100", "400"]

# kind: (file name of clip n, whether it has sound)
KINDS = {
    "MP4": ("rig%d.mp4", True),
    "MOV": ("rig%d.mov", True),
    "AVI-MJPEG": ("rig%d.avi", True),
    "AVI-MPEG4": ("rig%d.avi", True),
    "AVI-H264": ("rig%d.avi", True),
    "MPG": ("rig%d.mpg", True),
    "ZVI-PNG": ("rig%d.zvi", False),
    "ZVI-JPEG": ("rig%d.zvi", False),
    "CHAPTERED": (None, False),
    # Cut to 2 s with "ffmpeg -c copy": all four, and the second among whole clips.
    "MP4-CUT": ("rig%d.mp4", True),
    "MP4-CUT-ONE": ("rig%d.mp4", True),
    # Joined to themselves with "-c copy" (the second copy 10 ms off the frame step), and the second with every 7th frame dropped, its other
    # frames keeping their times (as phones record).
    "MP4-JOINED": ("rig%d.mp4", True),
    "MP4-DROPPED": ("rig%d.mp4", True),
}
# Kinds whose render is checked against that of their twin of constant rate (folder "twin"):
# the clips with ffmpeg's own picture of every frame time (its fps filter), losslessly coded.
TWINNED = ("MP4-DROPPED",)
OFFSETS = (0, 7, 3, 12)  # frames each clip starts ahead of the timeline (make-rig.sh)
CUT_SECONDS = "2"
MAX_SHIFT = 3         # frames: a render's frame is the MP4 render's frame of its own time

FAILURES = []


def check(condition, text):
    print(("ok    " if condition else "FAIL  ") + text, flush=True)
    if not condition:
        FAILURES.append(text)
    return condition


def run(args, env=None, timeout=900, cwd=None):
    p = subprocess.run(args, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def ffmpeg(*args):
    code, out = run(["ffmpeg", "-v", "error", "-nostdin", "-y"] + list(args))
    if code != 0:
        raise RuntimeError("ffmpeg %s failed: %s" % (" ".join(args), out))


def frame_count(path):
    code, out = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path])
    try:
        return int(out.strip().splitlines()[0]) if code == 0 else -1
    except (ValueError, IndexError):
        return -1


def environment(work, gpu=False):
    """Settings, data and caches inside the work folder; renders on the GPU path (Mesa) or on
    the CPU path."""
    env = dict(os.environ)
    xdg = os.path.join(work, "xdg-gpu" if gpu else "xdg")
    for d in ("config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(xdg, d), exist_ok=True)
    os.chmod(os.path.join(xdg, "runtime"), 0o700)
    conf = os.path.join(xdg, "config", "Zevra")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "Dorazad Ozove Rad 2.6.conf"), "w") as f:
        f.write("[vvkernel]\ngpuEnabled=%s\n" % ("true" if gpu else "false"))
    env.update({"XDG_CONFIG_HOME": os.path.join(xdg, "config"), "XDG_DATA_HOME": os.path.join(xdg, "data"),
                "XDG_CACHE_HOME": os.path.join(xdg, "cache"), "XDG_RUNTIME_DIR": os.path.join(xdg, "runtime"),
                "LIBGL_ALWAYS_SOFTWARE": "1"})
    # Behind Mesa's software rasteriser renders go to the CPU unless told to stay on the GPU.
    if gpu:
        env["ZEVRA_GPU_ON_SOFTWARE_GL"] = "1"
    else:
        env.pop("ZEVRA_GPU_ON_SOFTWARE_GL", None)
    return env


def selection(project, output, gpu):
    """A copy of a project that renders only the frames of its path (GPU_FRAMES from GPU_START_MS
    or CPU_FRAMES from CPU_START_MS), into output."""
    with open(project, encoding="utf-8") as f:
        text = f.read()
    start, frames = (GPU_START_MS, GPU_FRAMES) if gpu else (CPU_START_MS, CPU_FRAMES)
    end = start + int(math.floor(frames * 1000.0 / 30.0))
    text = re.sub(r'(<timeLine [^>]*\bstart=")\d+"', r'\g<1>%d"' % start, text, count=1)
    text = re.sub(r'(<timeLine [^>]*\bend=")\d+"', r'\g<1>%d"' % end, text, count=1)
    text = re.sub(r'<output file="[^"]*"', '<output file="%s"' % os.path.basename(output), text, count=1)
    copy = os.path.splitext(output)[0] + ".vvpj"
    with open(copy, "w", encoding="utf-8") as f:
        f.write(text)
    return copy


def clip_names(folder, kind):
    """The kind's four input names, as the program is given them."""
    pattern, _ = KINDS[kind]
    if pattern is None:
        return ["<chaptered>%s;%s</chaptered>" % (os.path.join(folder, "rig%da.mp4" % n),
                                                  os.path.join(folder, "rig%db.mp4" % n)) for n in range(1, 5)]
    return [os.path.join(folder, pattern % n) for n in range(1, 5)]


def make_kind(clips, folder, kind):
    os.makedirs(folder, exist_ok=True)
    for n in range(1, 5):
        source = os.path.join(clips, "rig%d.mp4" % n)
        if kind == "MP4" or (kind in ("MP4-CUT-ONE", "MP4-DROPPED") and n != 2):
            shutil.copy(source, os.path.join(folder, "rig%d.mp4" % n))
            if kind in TWINNED:
                os.makedirs(os.path.join(folder, "twin"), exist_ok=True)
                shutil.copy(source, os.path.join(folder, "twin", "rig%d.mp4" % n))
        elif kind == "MP4-JOINED":
            # The second copy 10 ms late, as a -c copy join places it after a longer sound.
            seconds = float(run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "stream=duration", "-of", "default=nw=1:nk=1", source])[1].split()[0])
            listing = os.path.join(folder, "join%d.txt" % n)
            with open(listing, "w") as f:
                f.write("file '%s'\nduration %.3f\nfile '%s'\n" % (source, seconds + 0.010, source))
            ffmpeg("-f", "concat", "-safe", "0", "-i", listing, "-c", "copy", os.path.join(folder, "rig%d.mp4" % n))
        elif kind == "MP4-DROPPED":
            dropped = os.path.join(folder, "rig%d.mp4" % n)
            ffmpeg("-i", source, "-vf", "select=not(eq(mod(n\\,7)\\,6))", "-fps_mode", "vfr", "-c:v", "libx264",
                   "-crf", "12", "-c:a", "copy", dropped)
            os.makedirs(os.path.join(folder, "twin"), exist_ok=True)
            ffmpeg("-i", dropped, "-map", "0", "-vf", "fps=30", "-c:v", "libx264", "-qp", "0", "-c:a", "copy",
                   os.path.join(folder, "twin", "rig%d.mp4" % n))
        elif kind in ("MP4-CUT", "MP4-CUT-ONE"):
            ffmpeg("-i", source, "-t", CUT_SECONDS, "-c", "copy", os.path.join(folder, "rig%d.mp4" % n))
        elif kind == "MOV":
            ffmpeg("-i", source, "-c", "copy", os.path.join(folder, "rig%d.mov" % n))
        elif kind == "AVI-MJPEG":
            ffmpeg("-i", source, "-c:v", "mjpeg", "-q:v", "2", "-c:a", "pcm_s16le", os.path.join(folder, "rig%d.avi" % n))
        elif kind == "AVI-MPEG4":
            ffmpeg("-i", source, "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le", os.path.join(folder, "rig%d.avi" % n))
        elif kind == "AVI-H264":
            ffmpeg("-i", source, "-c", "copy", os.path.join(folder, "rig%d.avi" % n))
        elif kind == "MPG":
            ffmpeg("-i", source, "-c:v", "mpeg2video", "-q:v", "2", "-c:a", "mp2", "-f", "mpeg",
                   os.path.join(folder, "rig%d.mpg" % n))
        elif kind in ("ZVI-PNG", "ZVI-JPEG"):
            suffix = "png" if kind == "ZVI-PNG" else "jpg"
            os.makedirs(os.path.join(folder, "seq"), exist_ok=True)
            ffmpeg("-i", source, "-q:v", "2", os.path.join(folder, "seq", "c%d_%%03d.%s" % (n, suffix)))
            count = len(glob.glob(os.path.join(folder, "seq", "c%d_*.%s" % (n, suffix))))
            with open(os.path.join(folder, "rig%d.zvi" % n), "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n<vvpjinput>\n'
                        '    <frames index="0" files="seq/c%d_%%03d.%s" start="1" end="%d" framerate="30"/>\n'
                        '</vvpjinput>\n' % (n, suffix, count))
        elif kind == "CHAPTERED":
            # Two chapters cut at the key frame of 2 s, as a camera cuts a long recording.
            ffmpeg("-i", source, "-c", "copy", "-f", "segment", "-segment_frames", "60", "-reset_timestamps", "1",
                   "-segment_format", "mp4", os.path.join(folder, "rig%d%%d.mp4" % n))
            for part, letter in ((0, "a"), (1, "b")):
                os.replace(os.path.join(folder, "rig%d%d.mp4" % (n, part)), os.path.join(folder, "rig%d%s.mp4" % (n, letter)))


def sample_project(build, env, project, clips, extra=()):
    tool_env = dict(env, QT_QPA_PLATFORM="offscreen")
    return run([os.path.join(build, "app", "dorazad-sample-project"), "--rig", project, str(REFERENCE_MS), str(FOCAL),
                str(WIDTH)] + list(extra) + clips, env=tool_env)


def batch(build, env, project):
    args = [os.path.join(build, "app", "dorazad"), "-batch", project]
    if not os.environ.get("DISPLAY"):
        args = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -noreset"] + args
    return run(args, env=env)


def make(build, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    clips = os.path.join(work, "clips")
    code, out = run(["bash", os.path.join(os.path.dirname(__file__), "..", "..", "..", "samples", "video", "make-rig.sh"),
                     clips, build, str(SIDE), str(SECONDS), "0,0", "190", "0,90,180,-90", "varying"])
    if code != 0:
        print(out)
        return 1
    for kind in KINDS:
        make_kind(clips, os.path.join(work, kind), kind)
    for n in range(1, 5):
        a = frame_count(os.path.join(work, "CHAPTERED", "rig%da.mp4" % n))
        b = frame_count(os.path.join(work, "CHAPTERED", "rig%db.mp4" % n))
        whole = frame_count(os.path.join(clips, "rig%d.mp4" % n))
        if a <= 0 or b <= 0 or a + b != whole:
            print("the chapters of clip %d hold %d + %d frames, the clip %d" % (n, a, b, whole))
            return 1
    # The reference: the actions and the render on the MP4 clips.
    reference = os.path.join(work, "reference")
    os.makedirs(reference)
    for n in range(1, 5):
        shutil.copy(os.path.join(clips, "rig%d.mp4" % n), reference)
    env = environment(reference)
    code, out = sample_project(build, env, os.path.join(reference, "ref.vvpj"),
                               [os.path.join(reference, "rig%d.mp4" % n) for n in range(1, 5)])
    print(out)
    if (code != 0 or "sound sync: 0 233 100 400 ms (reliable)" not in out
            or "motion sync: 0 233 100 400 ms (reliable)" not in out):
        print("the actions on the MP4 clips failed or found other offsets")
        return 1
    # The renders show the world turning, so that every frame tells its time: a stabilised
    # render holds the world still and its neighbouring frames are alike.
    with open(os.path.join(reference, "ref.vvpj"), encoding="utf-8") as f:
        text = f.read()
    text, count = re.subn(r"<stabilization.*?</stabilization>", "", text, flags=re.S)
    if count != 1:
        print("the reference project holds no stabilisation to take out")
        return 1
    with open(os.path.join(reference, "ref.vvpj"), "w", encoding="utf-8") as f:
        f.write(text)
    for path_name, gpu in (("CPU", False), ("GPU", True)):
        movie = os.path.join(reference, "ref-gpu.mp4" if gpu else "ref.mp4")
        code, out = batch(build, environment(reference, gpu), selection(os.path.join(reference, "ref.vvpj"), movie, gpu))
        if code != 0 or not os.path.exists(movie):
            print(out[-4000:])
            print("the MP4 render on the %s path failed (exit code %d)" % (path_name, code))
            return 1
        print("reference on the %s path: %s, %d frames" % (path_name, movie, frame_count(movie)))
    return 0


def psnr_per_frame(a, b, log, shift=0):
    """The PSNR of frame i of b against frame i + shift of a, for every frame pair of two videos
    of one size, in dB (inf for equal frames)."""
    skip_a, skip_b = max(shift, 0), max(-shift, 0)
    graph = ("[0:v]trim=start_frame=%d,setpts=PTS-STARTPTS[a];[1:v]trim=start_frame=%d,setpts=PTS-STARTPTS[b];"
             "[a][b]psnr=shortest=1:stats_file=%s" % (skip_a, skip_b, log.replace("\\", "/").replace(":", "\\:")))
    if os.path.exists(log):
        os.remove(log)
    code, out = run(["ffmpeg", "-v", "error", "-nostdin", "-i", a, "-i", b, "-lavfi", graph, "-f", "null", "-"])
    values = []
    if code == 0 and os.path.exists(log):
        with open(log) as f:
            for line in f:
                m = re.search(r"psnr_avg:(\S+)", line)
                if m:
                    values.append(math.inf if m.group(1) == "inf" else float(m.group(1)))
    return values


def frames_off(wanted_movie, movie, scratch, name, count):
    """For every frame of movie, how many frames from its own time lies the frame of
    wanted_movie it matches best (PSNR over the shifts -MAX_SHIFT ... MAX_SHIFT): 0 where the
    frame is the one of its time."""
    best = [(-math.inf, None)] * count
    for shift in range(-MAX_SHIFT, MAX_SHIFT + 1):
        values = psnr_per_frame(wanted_movie, movie, os.path.join(scratch, "psnr-%s-%d.log" % (name, shift)), shift)
        for j, v in enumerate(values):
            i = j + max(-shift, 0)
            if i < count and (v > best[i][0] or (v == best[i][0] and shift == 0)):
                best[i] = (v, shift)
    return [b[1] for b in best]


def expected_frames(wanted, folder, kind, start_frame):
    """The frames a render of the kind's clips holds from start_frame: the MP4 render's, unless a
    clip (cut short) ends before: each clip's frame k is timeline frame k - its offset."""
    if not kind.startswith("MP4-CUT"):
        return wanted
    last = min(frame_count(name) - OFFSETS[n] for n, name in enumerate(clip_names(folder, kind)))
    return max(0, min(wanted, last - start_frame))


def summary(log):
    """The program's messages, each once with how often it came (the encoders' statistics left
    out)."""
    counts = {}
    for line in log.splitlines():
        line = line.strip()
        if line and "PulseAudio" not in line and not line.startswith("[") and not line.startswith("x264"):
            counts[line] = counts.get(line, 0) + 1
    return "; ".join(l if n == 1 else "%s (%d times)" % (l, n) for l, n in counts.items())[:800]


def rewrite_reference(reference, folder, kind):
    """The reference project with the kind's videos in place of the MP4 clips, beside them, with
    their frame pictures; its output is render.mp4 there."""
    with open(os.path.join(reference, "ref.vvpj"), encoding="utf-8") as f:
        text = f.read()
    names = clip_names(folder, kind)
    for n in range(1, 5):
        if KINDS[kind][0] is None:
            # Chapter paths relative to the project, the frame picture that of the first chapter.
            stored = "&lt;chaptered&gt;rig%da.mp4;rig%db.mp4&lt;/chaptered&gt;" % (n, n)
            picture = "rig%da.mp4.jpg" % n
            text = text.replace('filename="rig%d.mp4.jpg"' % n, 'filename="%s"' % picture)
        else:
            stored = os.path.basename(names[n - 1])
            picture = stored + ".jpg"
        shutil.copy(os.path.join(reference, "rig%d.mp4.jpg" % n), os.path.join(folder, picture))
        text = re.sub(r'(?<=")rig%d\.mp4(?=[".])' % n, stored, text)
    text = text.replace('<output file="ref.mp4"', '<output file="render.mp4"')
    project = os.path.join(folder, "render.vvpj")
    with open(project, "w", encoding="utf-8") as f:
        f.write(text)
    return project


def check_kind(build, work, kind):
    tag = kind
    folder = os.path.join(work, kind)
    reference = os.path.join(work, "reference")
    scratch = os.path.join(folder, "out")
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    env = environment(scratch)
    has_sound = KINDS[kind][1]

    # The job actions, in the main window's order; the tool stops at the first that fails and
    # says why.
    code, out = sample_project(build, env, os.path.join(scratch, "actions.vvpj"), clip_names(folder, kind),
                               ["--frames=2"])
    print(out)
    reason = "; ".join(l for l in out.splitlines() if re.search(r"failed|could not|not accepted|cannot|Can't", l))
    because = " (%s)" % reason if reason else ""

    def action(condition, text):
        return check(condition, text + ("" if condition else because))

    m = re.search(r"^sound sync: ([-0-9 ]+) ms \((reliable|not reliable)\)", out, re.M)
    if has_sound:
        action(m is not None and m.group(1).split() == OFFSETS_MS and m.group(2) == "reliable",
               "%s, sound sync: finds the offsets 0, 7, 3 and 12 frames, reliable" % tag)
    else:
        action(m is not None and m.group(1).split() == ["0", "0", "0", "0"] and m.group(2) == "not reliable",
               "%s, sound sync: without sound keeps the offsets and says it is not reliable" % tag)
    m = re.search(r"^motion sync: (?:([-0-9 ]+) ms \((reliable)\)|(not reliable), offsets kept)$", out, re.M)
    if kind.startswith("MP4-CUT"):
        action(m is not None and m.group(3) is not None,
               "%s, motion sync: on clips shorter than its window says it is not reliable" % tag)
    elif kind == "MP4-JOINED":
        # Each clip jumps back to its start at the same time of its own file: a jump of the world
        # that places the clips at other offsets than the rest of their motion does.
        action(m is not None and m.group(3) is not None,
               "%s, motion sync: on clips looped onto themselves says it is not reliable" % tag)
    else:
        action(m is not None and m.group(2) == "reliable" and m.group(1).split() == OFFSETS_MS,
               "%s, motion sync: finds the offsets 0, 7, 3 and 12 frames from the motion, reliable (%s)"
               % (tag, m.group(0) if m else "no answer"))
    # The cameras look at yaws 0, 90, 180 and -90 degrees; the world stands at the stitch's time.
    yaws = [float(v) for v in re.findall(r"^camera \d+: rotation .* yaw ([-0-9.]+) pitch", out, re.M)]
    tolerance = 0.5
    errors = [abs((yaws[i] - yaws[0] - truth + 180.0) % 360.0 - 180.0)
              for i, truth in enumerate((0.0, 90.0, 180.0, -90.0))] if len(yaws) == 4 else []
    action(len(errors) == 4 and max(errors) <= tolerance,
           "%s, stitch: every camera at its yaw within %.1f degree (found %s)" % (tag, tolerance, yaws))
    action("motions: computed" in out and code == 0, "%s, motions: computed (exit code %d)" % (tag, code))

    # The render of the reference project on the kind's videos, on both paths.
    project = rewrite_reference(reference, folder, kind)
    for path_name, gpu in (("CPU", False), ("GPU", True)):
        label = "%s, render on the %s path" % (tag, path_name)
        movie = os.path.join(folder, "render-gpu.mp4" if gpu else "render.mp4")
        wanted_movie = os.path.join(reference, "ref-gpu.mp4" if gpu else "ref.mp4")
        if os.path.exists(movie):
            os.remove(movie)
        code, log = batch(build, environment(scratch, gpu), selection(project, movie, gpu))
        errors = summary(log)
        if not check(code == 0 and os.path.exists(movie), "%s: dorazad -batch exits 0 (exit code %d%s)"
                     % (label, code, ": " + errors if code != 0 else "")):
            continue
        if kind in TWINNED:
            # The twin's render on this path is the one every frame must be.
            wanted_movie = os.path.join(folder, "twin", "render-gpu.mp4" if gpu else "render.mp4")
            twin = rewrite_reference(reference, os.path.join(folder, "twin"), "MP4")
            code, twin_log = batch(build, environment(scratch, gpu), selection(twin, wanted_movie, gpu))
            if not check(code == 0 and os.path.exists(wanted_movie), "%s: the twin of constant rate renders (exit code %d%s)"
                         % (label, code, ": " + summary(twin_log) if code != 0 else "")):
                continue
        rate = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate", "-of",
                    "default=nw=1:nk=1", movie])[1].strip()
        check(rate == "30/1", "%s: at the clips' 30 frames a second (%s)" % (label, rate))
        full = frame_count(wanted_movie)
        wanted = expected_frames(full, folder, kind, (GPU_START_MS if gpu else CPU_START_MS) * 30 // 1000)
        got = frame_count(movie)
        check(got == wanted and wanted > 0, "%s: %d frames, %d expected (the MP4 render %d)" % (label, got, wanted, full))
        values = psnr_per_frame(wanted_movie, movie, os.path.join(scratch, "psnr-%s.log" % path_name.lower()))
        if check(len(values) == got and got > 0, "%s: the frames are compared with the MP4 render's" % label):
            worst = min(values)
            finite = [v for v in values if v != math.inf]
            mean = sum(finite) / len(finite) if finite else math.inf
            check(worst >= MIN_PSNR, "%s: every frame is the MP4 render's (worst %.1f dB, mean %.1f dB, at least %.0f dB)"
                  % (label, worst, mean, MIN_PSNR))
            # The PSNR alone passes a frame or two off: the next frames of the turn are alike.
            off = frames_off(wanted_movie, movie, scratch, path_name.lower(), got)
            # Only a frame unlike both its neighbours tells its time: where the world stands
            # still, the next frames are the same picture.
            telling = [True] * got
            for shift in (-1, 1):
                alike = psnr_per_frame(wanted_movie, wanted_movie,
                                       os.path.join(scratch, "psnr-%s-self%d.log" % (path_name.lower(), shift)), shift)
                for j, v in enumerate(alike):
                    i = j + max(-shift, 0)
                    if i < got and v >= MIN_PSNR:
                        telling[i] = False
            check(sum(telling) >= max(1, got // 5), "%s: %d of %d frames tell their time" % (label, sum(telling), got))
            wrong = [(i, o) for i, o in enumerate(off) if o != 0 and telling[i]]
            check(not wrong, "%s: every frame is the MP4 render's frame of its time (frame, frames off: %s)"
                  % (label, wrong[:10]))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        return make(sys.argv[2], sys.argv[3])
    if len(sys.argv) == 5 and sys.argv[1] == "check" and sys.argv[4] in KINDS:
        check_kind(sys.argv[2], sys.argv[3], sys.argv[4])
        print("%d failure(s)" % len(FAILURES))
        return 1 if FAILURES else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
