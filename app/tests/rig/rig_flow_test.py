#!/usr/bin/env python3
"""The whole video flow on a four-fisheye rig made from the bundled photographs.

The rig (samples/video/make-rig.sh, run by the test set-up into the build tree) films a turning
world with four 190-degree fisheye cameras at known yaws, started at known offsets with their
sound. The job thread's actions run as the main window runs them (dorazad-sample-project --rig:
sound sync, motion sync, the stitch at a reference time, the motions); then `dorazad -batch`
renders the project at 3840 x 1920 and 1920 x 960, on the GPU path (Mesa) and on the CPU path.

Checked: the offsets found are the truth and the motion sync says it cannot tell; every camera's
turn from the first camera is its yaw within 0.1 degree; the image circle is found; ffprobe reads
each file at the source's frame rate with picture and sound ending within one frame of each other
and the spherical tags; a rendered frame matches the world.

  rig_flow_test.py <build folder> <rig folder> <review folder>
"""

import math
import os
import re
import shutil
import subprocess
import sys

FAILURES = []


def check(condition, text):
    print(("ok    " if condition else "FAIL  ") + text, flush=True)
    if not condition:
        FAILURES.append(text)
    return condition


def run(args, env=None, timeout=1200):
    p = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def read_truth(folder):
    """rig.txt as make-rig.sh writes it; "turn" is None for the varying and the hand-held turn,
    whose rate of turn (mean and swing in degrees a second, period in seconds) is "handheld"."""
    truth = {"clips": [], "handheld": None}
    with open(os.path.join(folder, "rig.txt")) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "clip":
                truth["clips"].append({"yaw": float(parts[3]), "offset": int(parts[5])})
            elif parts[0] == "turn" and parts[1] == "varying":
                truth["turn"] = None
            elif parts[0] == "turn" and parts[1] == "handheld":
                truth["turn"] = None
                truth["handheld"] = {"mean": float(parts[2]), "swing": float(parts[3]), "period": float(parts[4])}
            else:
                truth[parts[0]] = float(parts[1])
    return truth


def world_position(truth, frame):
    """How far the world has turned at timeline frame `frame`, in world pixels (the whole pixel
    the rig's crop stands at for the hand-held turn), or None for the varying turn."""
    hand = truth["handheld"]
    if hand is not None:
        t = frame / truth["fps"]
        degrees = hand["mean"] * t + hand["swing"] * hand["period"] / (2.0 * math.pi) * (
            1.0 - math.cos(2.0 * math.pi * t / hand["period"]))
        return float(math.floor(degrees * truth["world"] / 360.0 + 0.5))
    return None if truth["turn"] is None else frame * truth["turn"]


def project_from_frame(project, copy, frame, fps, frames):
    """Writes a copy of the project whose timeline (and so its output) runs `frames` frames from
    timeline frame `frame` on; the number of timelines changed (1 when the copy is right)."""
    with open(project) as f:
        text = f.read()
    begin = int(math.ceil(frame * 1000.0 / fps))
    text, count = re.subn(r'(<timeLine [^>]*?)start="\d+" end="\d+"',
                          r'\g<1>start="%d" end="%d"' % (begin, begin + int(math.ceil(frames * 1000.0 / fps))), text)
    with open(copy, "w") as f:
        f.write(text)
    return count


def read_camera_motions(project):
    """Each camera's own motion as the motions action stores it in the project: per video file
    (in the order of the project) its start offset dt in ms and its frame-to-frame rotations,
    {clip frame k: (w, x, y, z)} for the turn from frame k - 1 to frame k, in the camera's frame
    (components along the picture's down, right and forward axes)."""
    import base64
    import struct
    import xml.etree.ElementTree as ET
    root = ET.parse(project).getroot()
    offsets = {}
    for v in root.iter("video"):
        if "dt" in v.attrib:
            offsets.setdefault(v.attrib["file"], int(v.attrib["dt"]))
    motions = []
    for v in root.iter("video"):
        if "motion" not in v.attrib:
            continue
        data = base64.b64decode(v.attrib["motion"])
        rotations = {}
        for at in range(0, len(data) - 39, 40):
            key, x, y, z, w = struct.unpack(">q4d", data[at:at + 40])
            rotations[key] = (w, x, y, z)
        motions.append({"file": v.attrib["file"], "dt": offsets.get(v.attrib["file"], 0), "rotations": rotations})
    return motions


def quaternion_product(a, b):
    return (a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] + a[2] * b[0] + a[3] * b[1] - a[1] * b[3],
            a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1])


def motion_against_truth(motion, truth, frames):
    """A camera's stored motion chained from its first analysed frame over each count of frames
    in `frames`, against the world's turn it films: for each count (frames, angle error in
    percent of the true angle, axis error in degrees). The world turns about the vertical as
    world_position says (steady or hand-held); a camera of pitch and roll 0 sees it turn about
    its own vertical axis, the picture's down axis, whatever its yaw."""
    start = int((motion["dt"] + 1) * truth["fps"] / 1000.0)
    rotations = motion["rotations"]
    # Clip frame k of camera c shows the world of timeline frame k - offset(c).
    camera = int(re.search(r"(\d+)\.[^.]+$", motion["file"]).group(1)) - 1
    first = start - truth["clips"][camera]["offset"]
    results = []
    chained = (1.0, 0.0, 0.0, 0.0)
    done = 0
    # The sign of the axis along the down axis, taken from the first stretch (well below half a
    # turn): later turns are read about that same axis, so that one past 180 degrees is not read
    # as the shorter turn the other way.
    sense = 0.0
    for count in sorted(frames):
        while done < count:
            done += 1
            q = rotations.get(start + done)
            if q is None:
                return results
            chained = quaternion_product(q, chained)
        w, x, y, z = chained
        if sense == 0.0:
            sense = 1.0 if (x >= 0) == (w >= 0) else -1.0
        if x * sense < 0:
            w, x, y, z = -w, -x, -y, -z
        s = math.sqrt(x * x + y * y + z * z)
        angle = 2.0 * math.atan2(s, w)
        want = abs(math.radians(360.0 * (world_position(truth, first + count) - world_position(truth, first))
                                / truth["world"]))
        axis_error = math.degrees(math.acos(min(1.0, abs(x) / s))) if s > 0 else 180.0
        results.append((count, 100.0 * (angle - want) / want, axis_error))
    return results


def matmul_t(a, b):
    """a * transpose(b) for 3 x 3 lists."""
    return [[sum(a[i][k] * b[j][k] for k in range(3)) for j in range(3)] for i in range(3)]


def rotation_angle_axis(r):
    c = max(-1.0, min(1.0, (r[0][0] + r[1][1] + r[2][2] - 1.0) / 2.0))
    angle = math.degrees(math.acos(c))
    axis = [r[2][1] - r[1][2], r[0][2] - r[2][0], r[1][0] - r[0][1]]
    n = math.sqrt(sum(v * v for v in axis))
    return angle, [v / n for v in axis] if n > 1e-12 else [0.0, 0.0, 0.0]


def probe(path, entries, stream):
    code, out = run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries,
                     "-of", "default=nw=1", path])
    values = {}
    for line in out.splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            values.setdefault(k, v)
    return code, values, out


def grey_frame(path, width, height, frame=0):
    """Frame `frame` of a picture or video as width x height grey bytes."""
    code, _ = run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", path, "-vf",
                   "select=eq(n\\,%d),scale=%d:%d:flags=area,format=gray" % (frame, width, height),
                   "-frames:v", "1", "-f", "rawvideo", path + ".grey"])
    if code != 0:
        return None
    with open(path + ".grey", "rb") as f:
        data = f.read()
    os.remove(path + ".grey")
    return data if len(data) == width * height else None


def best_shift(a, b, width, height, rows):
    """Smallest mean absolute difference over the horizontal turns of b (rows of the band only),
    and the largest (what a frame unrelated to the world's position scores)."""
    best, worst = None, None
    for s in range(width):
        total = 0
        for y in rows:
            ra = a[y * width:(y + 1) * width]
            rb = b[y * width:(y + 1) * width]
            rb = rb[s:] + rb[:s]
            total += sum(abs(p - q) for p, q in zip(ra, rb))
        mean = total / (width * len(rows))
        best = mean if best is None else min(best, mean)
        worst = mean if worst is None else max(worst, mean)
    return best, worst


def heading(world, frame, width, height):
    """The horizontal turn (pixels of a width-wide picture, to a fraction) that brings the frame
    onto the world: the best turn of a quarter-size search refined around it, then a parabola
    through the three differences about the least."""
    def difference(a, b, w, rows, s):
        total = 0
        for y in rows:
            ra = a[y * w:(y + 1) * w]
            rb = b[y * w:(y + 1) * w]
            rb = rb[s % w:] + rb[:s % w]
            total += sum(abs(p - q) for p, q in zip(ra, rb))
        return total
    w4, h4 = width // 4, height // 4
    small_world = bytes(world[(4 * y) * width + 4 * x] for y in range(h4) for x in range(w4))
    small_frame = bytes(frame[(4 * y) * width + 4 * x] for y in range(h4) for x in range(w4))
    rows4 = range(h4 // 4, 3 * h4 // 4)
    coarse = min(range(w4), key=lambda s: difference(small_world, small_frame, w4, rows4, s))
    rows = range(height // 4, 3 * height // 4, 2)
    scores = {s: difference(world, frame, width, rows, s) for s in range(4 * coarse - 8, 4 * coarse + 9)}
    best = min(scores, key=scores.get)
    left, mid, right = scores.get(best - 1), scores[best], scores.get(best + 1)
    offset = 0.0
    if left is not None and right is not None and left + right - 2 * mid > 0:
        offset = 0.5 * (left - right) / (left + right - 2 * mid)
    turn = (best + offset) % width
    return turn - width if turn > width / 2 else turn


def workspace(rig, truth, review):
    """A fresh work folder beside the rig with copies of its clips, and an environment whose
    settings, data and caches stay inside it: (folder, clips, environment, its XDG root)."""
    work = os.path.join(rig, "flow")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.makedirs(review, exist_ok=True)
    clips = []
    for i in range(len(truth["clips"])):
        name = "rig%d.mp4" % (i + 1)
        shutil.copy(os.path.join(rig, name), os.path.join(work, name))
        clips.append(os.path.join(work, name))
    env = dict(os.environ)
    xdg = os.path.join(work, "xdg")
    for d in ("config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(xdg, d))
    os.chmod(os.path.join(xdg, "runtime"), 0o700)
    env.update({"XDG_CONFIG_HOME": os.path.join(xdg, "config"), "XDG_DATA_HOME": os.path.join(xdg, "data"),
                "XDG_CACHE_HOME": os.path.join(xdg, "cache"), "XDG_RUNTIME_DIR": os.path.join(xdg, "runtime"),
                "LIBGL_ALWAYS_SOFTWARE": "1"})
    return work, clips, env, xdg


def render_on_cpu(build, xdg, project, env, work):
    """Renders the project with "dorazad -batch" on the CPU path (the run's settings say so) into
    work/rig.mp4; its path, or None after saying why."""
    conf = os.path.join(xdg, "config", "Zevra")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "Dorazad Ozove Rad 2.6.conf"), "w") as f:
        f.write("[vvkernel]\ngpuEnabled=false\n")
    movie = os.path.join(work, "rig.mp4")
    args = [os.path.join(build, "app", "dorazad"), "-batch", project]
    if not os.environ.get("DISPLAY"):
        args = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -noreset"] + args
    code, log = run(args, env=env, timeout=900)
    if not check(code == 0 and os.path.exists(movie), "dorazad -batch renders %s (exit code %d)" % (movie, code)):
        print("\n".join(l for l in log.splitlines() if "PulseAudio" not in l)[-6000:])
        return None
    return movie


def main():
    build, rig, review = sys.argv[1], sys.argv[2], sys.argv[3]
    truth = read_truth(rig)
    fps = truth["fps"]
    work, clips, env, xdg = workspace(rig, truth, review)

    # The job thread's actions.
    frames = 4
    side = truth["side"]
    focal = 9.2   # 35-mm focal of a 190-degree equidistant circle filling a square frame
    tool_env = dict(env, QT_QPA_PLATFORM="offscreen")
    code, out = run([os.path.join(build, "app", "dorazad-sample-project"), "--rig", os.path.join(work, "rig.vvpj"),
                     "1500", str(focal), "3840,1920", "--frames=%d" % frames] + clips, env=tool_env, timeout=900)
    print(out)
    if not check(code == 0, "the actions ran (sound sync, motion sync, stitch, motions)"):
        return

    expected = [int(math.floor(c["offset"] * 1000.0 / fps + 0.5)) for c in truth["clips"]]
    low = min(expected)
    expected = [e - low for e in expected]
    m = re.search(r"^sound sync: ([-0-9 ]+) ms \((reliable|not reliable)\)", out, re.M)
    check(m is not None and [int(v) for v in m.group(1).split()] == expected and m.group(2) == "reliable",
          "sound sync finds the offsets %s ms, reliable" % expected)
    check("motion sync: not reliable, offsets kept" in out,
          "motion sync on a steady turn says it cannot tell and keeps the offsets")

    rotations, circles = [], []
    for line in out.splitlines():
        m = re.match(r"camera (\d+): rotation ([-0-9.e ]+) circle ([-0-9.]+) px", line)
        if m:
            v = [float(x) for x in m.group(2).split()]
            rotations.append([v[0:3], v[3:6], v[6:9]])
            circles.append(float(m.group(3)))
    check(len(rotations) == len(truth["clips"]), "the stitch places every camera")
    if len(rotations) == len(truth["clips"]):
        axes = []
        for i in range(1, len(rotations)):
            angle, axis = rotation_angle_axis(matmul_t(rotations[i], rotations[0]))
            want = abs((truth["clips"][i]["yaw"] - truth["clips"][0]["yaw"] + 180.0) % 360.0 - 180.0)
            check(abs(angle - want) <= 0.1, "camera %d turns %.3f degrees from camera 0 (truth %.1f)" % (i, angle, want))
            axes.append(axis)
        # One vertical axis for all: a yaw, not a tilt.
        for i in range(1, len(axes)):
            if axes[0] != [0.0, 0.0, 0.0] and axes[i] != [0.0, 0.0, 0.0]:
                dot = abs(sum(p * q for p, q in zip(axes[0], axes[i])))
                check(dot >= math.cos(math.radians(0.2)), "camera %d turns about the same axis (%.5f)" % (i + 1, dot))
    low_r, high_r = side / 2 * 0.98 - 8, side / 2 * 0.99 - 2
    check(circles and all(low_r <= r <= high_r for r in circles),
          "the image circle is found on every clip (%s px for a %d-px circle)" % (circles, side / 2))

    # The renders.
    world = os.path.join(rig, "world.png")
    W, H = 256, 128
    world_grey = grey_frame(world, W, H)
    for path_name, gpu in (("GPU", True), ("CPU", False)):
        conf = os.path.join(xdg, "config", "Zevra")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "Dorazad Ozove Rad 2.6.conf"), "w") as f:
            f.write("[vvkernel]\ngpuEnabled=%s\n" % ("true" if gpu else "false"))
        # Behind Mesa's software rasteriser the program sends renders to the CPU unless told to
        # keep them on the GPU.
        path_env = dict(env)
        if gpu:
            path_env["ZEVRA_GPU_ON_SOFTWARE_GL"] = "1"
        else:
            path_env.pop("ZEVRA_GPU_ON_SOFTWARE_GL", None)
        for width in (3840, 1920):
            tag = "%s %dx%d" % (path_name, width, width // 2)
            project = os.path.join(work, "rig-%d.vvpj" % width)
            movie = os.path.join(work, "rig-%d.mp4" % width)
            if os.path.exists(movie):
                os.remove(movie)
            args = [os.path.join(build, "app", "dorazad"), "-batch", project]
            if not os.environ.get("DISPLAY"):
                args = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -noreset"] + args
            code, log = run(args, env=path_env, timeout=1800)
            if not check(code == 0 and os.path.exists(movie), "%s: dorazad -batch renders %s (exit code %d)" % (tag, movie, code)):
                print("\n".join(l for l in log.splitlines() if "PulseAudio" not in l)[-6000:])
                continue
            kept = os.path.join(work, "rig-%d-%s.mp4" % (width, path_name.lower()))
            os.replace(movie, kept)
            movie = kept
            code, v, text = probe(movie, "stream=codec_name,width,height,r_frame_rate,duration,nb_frames", "v:0")
            if not check(code == 0 and v.get("codec_name") == "h264", "%s: ffprobe reads H.264 video (%s)" % (tag, text.strip()[:300])):
                continue
            check(v.get("width") == str(width) and v.get("height") == str(width // 2), "%s: the size written" % tag)
            num, _, den = v.get("r_frame_rate", "0/1").partition("/")
            rate = float(num) / float(den or 1)
            check(abs(rate - fps) < 1e-6, "%s: frame rate %s is the source's %g" % (tag, v.get("r_frame_rate"), fps))
            video_duration = float(v.get("duration", "nan"))
            code, a, text = probe(movie, "stream=codec_name,duration", "a:0")
            audio_duration = float(a.get("duration", "nan"))
            check(abs(video_duration - audio_duration) <= 1.0 / fps + 1e-6,
                  "%s: picture %.4f s and sound %.4f s end within a frame" % (tag, video_duration, audio_duration))
            check(v.get("nb_frames") == str(frames), "%s: %s frames rendered (%d asked)" % (tag, v.get("nb_frames"), frames))
            code, out_side = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream_side_data", "-of", "default=nw=1", movie])
            check("Spherical" in out_side and "equirectangular" in out_side,
                  "%s: spherical metadata (%s)" % (tag, " ".join(out_side.split())[:200]))
            # The first rendered frame against the world: the match is the best horizontal turn
            # (the heading of a late frame is compared with it below). Rows of the band the
            # photographs fill (the sky above is one colour).
            rendered = grey_frame(movie, W, H)
            if check(rendered is not None and world_grey is not None, "%s: the first frame is read" % tag):
                best, worst = best_shift(world_grey, rendered, W, H, range(H // 4, 3 * H // 4))
                # Measured: 1.4 on the CPU path, 4.3 on the GPU path (Mesa), against about 59
                # for a frame turned the worst way.
                check(best <= 9.0 and worst >= 4 * best,
                      "%s: the frame matches the world (mean difference %.2f of 255 at the best turn, %.2f at the worst)"
                      % (tag, best, worst))
                run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", world, "-i", movie, "-filter_complex",
                     "[0:v]scale=1024:512[a];[1:v]select=eq(n\\,0),scale=1024:512[b];[a][b]vstack",
                     "-frames:v", "1", os.path.join(review, "rig-%d-%s.png" % (width, path_name.lower()))])

    # The stabilised output holds the world at one heading: a late frame (rendered alone from a
    # copy of the 1920-wide project whose output starts there) shows the world turned as the
    # first frame does, where the plain render has it turned by the frames between them.
    first_movie = os.path.join(work, "rig-1920-cpu.mp4")
    project = os.path.join(work, "rig-1920.vvpj")
    late_frame = int(truth["seconds"] * fps) - max(c["offset"] for c in truth["clips"]) - 6
    if os.path.exists(first_movie) and os.path.exists(project):
        late_project = os.path.join(work, "rig-1920-late.vvpj")
        count = project_from_frame(project, late_project, late_frame, fps, 4)
        movie = os.path.join(work, "rig-1920.mp4")
        if os.path.exists(movie):
            os.remove(movie)
        args = [os.path.join(build, "app", "dorazad"), "-batch", late_project]
        if not os.environ.get("DISPLAY"):
            args = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -noreset"] + args
        path_env = dict(env)
        path_env.pop("ZEVRA_GPU_ON_SOFTWARE_GL", None)
        code, log = run(args, env=path_env, timeout=1800)
        if check(count == 1 and code == 0 and os.path.exists(movie),
                 "the frames from %d on render alone (exit code %d)" % (late_frame, code)):
            W2, H2 = 1024, 512
            big_world = grey_frame(world, W2, H2)
            first = grey_frame(first_movie, W2, H2)
            late = grey_frame(movie, W2, H2)
            run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", first_movie, "-i", movie, "-filter_complex",
                 "[0:v]select=eq(n\\,0),scale=1024:512[a];[1:v]select=eq(n\\,0),scale=1024:512[b];[a][b]vstack",
                 "-frames:v", "1", os.path.join(review, "rig-1920-first-and-late.png")])
            if check(first is not None and late is not None and big_world is not None, "the late frame is read"):
                h0 = heading(big_world, first, W2, H2)
                h1 = heading(big_world, late, W2, H2)
                # The world turns one pixel of 2048 a frame: half a pixel of 1024.
                plain = late_frame * truth["turn"] * W2 / truth["world"]
                check(abs(h1 - h0) <= 1.0,
                      "frame %d is at the first frame's heading (%.2f and %.2f px of %d; the plain render turns %.1f px)"
                      % (late_frame, h1, h0, W2, plain))


if __name__ == "__main__":
    main()
    print("%d failure(s)" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)
