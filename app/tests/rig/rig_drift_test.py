#!/usr/bin/env python3
"""A stabilised render of a long turning clip holds the world about every axis.

The rig (samples/video/make-rig.sh, run by the test set-up into the build tree) films a world
turning about the vertical axis, steadily or in a hand-held swing. The job thread's actions run
as the main window runs them (dorazad-sample-project --rig: sound sync, motion sync, the stitch,
the motions over the whole clip); then `dorazad -batch` renders the stabilised project's first frame and, from a copy
whose output starts there, a late frame. Both are measured against the world picture itself:

- the heading: the horizontal turn that brings the frame onto the world;
- the horizon: the vertical offset of each of 16 column strips against the world (turned by the
  frame's heading), fitted by offset(x) = a sin(x) + b cos(x) + c around the sphere, where
  hypot(a, b) is how far the frame's horizon leans.

Before the renders, each camera's own stored motion (chained from the first frame) must turn
as the world does: its angle within 0.3% of the world's turn and its axis within 0.2 degree of
the camera's vertical, at frames 150, 300 and the late frame.

A stabilised late frame must sit at the first frame's heading, and neither frame's horizon may
lean, within 2 pixels of the render's width; the plain turn by then is hundreds of pixels.

  rig_drift_test.py <build folder> <rig folder> <review folder> <render width>
"""

import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig_flow_test import (FAILURES, check, grey_frame, heading, motion_against_truth, project_from_frame,  # noqa: E402
                           read_camera_motions, read_truth, run, workspace, world_position)

WIDTH = 1920
STRIPS = 16


def strip_offset(world, frame, width, height, turn, x0, x1, rows, reach):
    """The vertical shift (pixels, to a fraction) that brings columns x0..x1 of the frame onto
    the world turned by `turn` columns: the least mean difference, refined by a parabola."""
    def difference(dy):
        total = 0
        for y in rows:
            wy = y + dy
            a = frame[y * width + x0:y * width + x1]
            row = world[wy * width:(wy + 1) * width]
            start = (x0 - turn) % width
            b = (row[start:] + row[:start])[:x1 - x0]
            total += sum(abs(p - q) for p, q in zip(a, b))
        return total
    scores = {dy: difference(dy) for dy in range(-reach, reach + 1)}
    best = min(scores, key=scores.get)
    left, mid, right = scores.get(best - 1), scores[best], scores.get(best + 1)
    offset = 0.0
    if left is not None and right is not None and left + right - 2 * mid > 0:
        offset = 0.5 * (left - right) / (left + right - 2 * mid)
    return best + offset


def horizon_lean(world, frame, width, height, turn):
    """How far the frame's horizon leans against the world (pixels: the amplitude of the
    sine fitted to the strips' vertical offsets) and the strips' offsets."""
    rows = range(height // 4, 3 * height // 4, 2)
    step = width // STRIPS
    offsets = [strip_offset(world, frame, width, height, int(round(turn)), k * step, (k + 1) * step, rows, 8)
               for k in range(STRIPS)]
    # Least squares of offset = a sin + b cos + c over the strips' centres (an even spread
    # around the circle: the normal equations are diagonal).
    angles = [2.0 * math.pi * (k + 0.5) / STRIPS for k in range(STRIPS)]
    a = 2.0 / STRIPS * sum(o * math.sin(t) for o, t in zip(offsets, angles))
    b = 2.0 / STRIPS * sum(o * math.cos(t) for o, t in zip(offsets, angles))
    return math.hypot(a, b), offsets


def clip_turn(world_path, clip, frame, fov):
    """How far the world shown by frame `frame` of a clip of the camera at yaw 0 is turned
    (pixels of a 1024-wide panorama: its column x shows the world's column x + turn), read back
    to a panorama by ffmpeg's own v360 and matched over the middle of the lens's view, or None."""
    W2, H2 = 1024, 512
    world = grey_frame(world_path, W2, H2)
    view = os.path.join(os.path.dirname(os.path.abspath(clip)), "clip-turn.png")
    code, _ = run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", clip, "-vf",
                   "select=eq(n\\,%d),v360=input=fisheye:output=equirect:ih_fov=%d:iv_fov=%d:w=%d:h=%d"
                   % (frame, fov, fov, W2, H2), "-frames:v", "1", view])
    frame_grey = grey_frame(view, W2, H2) if code == 0 else None
    if world is None or frame_grey is None:
        return None
    # Within 67.5 degrees of the lens's axis and of the horizon, every pixel is seen.
    columns = range(W2 // 2 - 3 * W2 // 16, W2 // 2 + 3 * W2 // 16)

    def difference(turn, rows, step):
        total = 0
        for y in rows:
            for x in columns[::step]:
                total += abs(frame_grey[y * W2 + x] - world[y * W2 + (x + turn) % W2])
        return total
    coarse = min(range(0, W2, 4), key=lambda t: difference(t, range(H2 // 4, 3 * H2 // 4, 8), 4))
    rows = range(H2 // 4, 3 * H2 // 4, 2)
    scores = {t: difference(t, rows, 1) for t in range(coarse - 6, coarse + 7)}
    best = min(scores, key=scores.get)
    left, mid, right = scores[best - 1], scores[best], scores[best + 1]
    offset = 0.5 * (left - right) / (left + right - 2 * mid) if left + right - 2 * mid > 0 else 0.0
    return best + offset


def measure(world_path, movie, frame=0):
    """(heading, horizon lean) of a frame of a WIDTH-wide render against the world, in pixels
    of WIDTH, or None when the frame cannot be read."""
    W2, H2 = 1024, 512
    small_world = grey_frame(world_path, W2, H2)
    small = grey_frame(movie, W2, H2, frame)
    world = grey_frame(world_path, WIDTH, WIDTH // 2)
    full = grey_frame(movie, WIDTH, WIDTH // 2, frame)
    if None in (small_world, small, world, full):
        return None
    turn = heading(small_world, small, W2, H2) * WIDTH / W2
    lean, offsets = horizon_lean(world, full, WIDTH, WIDTH // 2, turn)
    return turn, lean, offsets


def render(build, project, env):
    args = [os.path.join(build, "app", "dorazad"), "-batch", project]
    if not os.environ.get("DISPLAY"):
        args = ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -noreset"] + args
    return run(args, env=env, timeout=1800)


def main():
    global WIDTH
    build, rig, review, WIDTH = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    truth = read_truth(rig)
    fps = truth["fps"]
    work, clips, env, xdg = workspace(rig, truth, review)
    tool_env = dict(env, QT_QPA_PLATFORM="offscreen")
    env.pop("ZEVRA_GPU_ON_SOFTWARE_GL", None)
    code, out = run([os.path.join(build, "app", "dorazad-sample-project"), "--rig", os.path.join(work, "rig.vvpj"),
                     "1500", "9.2", str(WIDTH), "--frames=2"] + clips, env=tool_env, timeout=1800)
    print(out)
    # The clips show the world turned as the truth says: a wrong clip would leave nothing to hold.
    late_frame = int(truth["seconds"] * fps) - max(c["offset"] for c in truth["clips"]) - 4
    front = [c for c, clip in enumerate(truth["clips"]) if clip["yaw"] == 0][0]
    want = world_position(truth, late_frame)
    if want is not None:
        got = clip_turn(os.path.join(rig, "world.png"), clips[front], late_frame + truth["clips"][front]["offset"],
                        int(truth["fov"]))
        turn = 1024.0 * want / truth["world"]
        check(got is not None and abs(((got - turn) + 512.0) % 1024.0 - 512.0) <= 1.5,
              "clip %d's frame %d shows the world turned by %.1f px of 1024 (%s)"
              % (front + 1, late_frame, turn, "unread" if got is None else "%.2f" % got))
    if not check(code == 0 and "motions: computed" in out, "the actions ran (sound sync, motion sync, stitch, motions)"):
        return
    project = os.path.join(work, "rig.vvpj")
    late_frame = int(truth["seconds"] * fps) - max(c["offset"] for c in truth["clips"]) - 4

    # Each camera's own stored motion, chained from the timeline's first frame, against the turn
    # of the world it films (steady or hand-held: the varying turn's truth is its bursts). Read
    # at timeline frames 150, 300 and the late frame themselves, as counts from the camera's first
    # analysed frame (the timeline's first: the motions cover the whole timeline), whether or not
    # the camera's clip has a key frame there: between key frames the motion is the flow's turns
    # of the frames since the last one, each within a few thousandths of a degree of the truth.
    # A camera started late may end its stored motion before the late frame (it stops at the last
    # whole block of ten frames of its clip): there it is read at its last stored frame.
    # The axes are held within 0.2 degree for the steady turn and the hand-held swing alike: the
    # lens centre the motions use is the image circle's, found within a few hundredths of a pixel
    # of the lens's own (a centre 0.75 pixel off tilted an axis by 0.15 degree).
    if world_position(truth, 0) is not None:
        motions = read_camera_motions(project)
        check(len(motions) == len(truth["clips"]), "every camera has a stored motion")
        for m in motions:
            start = int((m["dt"] + 1) * fps / 1000.0)
            end = min(late_frame, max(m["rotations"], default=start) - start)
            counts = [k for k in (150, 300) if k < end] + [end]
            results = motion_against_truth(m, truth, counts)
            text = ", ".join("frame %d: angle %+.3f%%, axis %.3f deg" % r for r in results)
            check(len(results) == len(counts) and all(abs(r[1]) <= 0.3 and r[2] <= 0.2 for r in results),
                  "%s's own motion turns as the world does (%s)" % (m["file"], text))

    movie = os.path.join(work, "rig.mp4")
    code, log = render(build, project, env)
    if not check(code == 0 and os.path.exists(movie), "the first frames render (exit code %d)" % code):
        print(log[-4000:])
        return
    first_movie = os.path.join(work, "rig-first.mp4")
    os.replace(movie, first_movie)

    # The last frames every clip has, rendered alone from a copy of the project.
    late_project = os.path.join(work, "rig-late.vvpj")
    count = project_from_frame(project, late_project, late_frame, fps, 2)
    code, log = render(build, late_project, env)
    if not check(count == 1 and code == 0 and os.path.exists(movie),
                 "the frames from %d on render alone (exit code %d)" % (late_frame, code)):
        print(log[-4000:])
        return
    late_movie = os.path.join(work, "rig-late.mp4")
    os.replace(movie, late_movie)
    world = os.path.join(rig, "world.png")
    run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", world, "-i", first_movie, "-i", late_movie,
         "-filter_complex", "[0:v]scale=1024:512[a];[1:v]select=eq(n\\,0),scale=1024:512[b];"
         "[2:v]select=eq(n\\,0),scale=1024:512[c];[a][b][c]vstack=inputs=3",
         "-frames:v", "1", os.path.join(review, "%s-world-first-late.png" % os.path.basename(os.path.normpath(rig)))])

    first = measure(world, first_movie)
    late = measure(world, late_movie)
    if not check(first is not None and late is not None, "the first and the late frame are read"):
        return
    turned = world_position(truth, late_frame)
    plain = "a varying turn" if turned is None else "%.0f px" % (turned * WIDTH / truth["world"])
    print("first frame: heading %.2f px, strips %s" % (first[0], " ".join("%.2f" % o for o in first[2])))
    print("frame %d: heading %.2f px, strips %s" % (late_frame, late[0], " ".join("%.2f" % o for o in late[2])))
    check(abs(late[0] - first[0]) <= 2.0,
          "frame %d (%.1f s) is at the first frame's heading: %.2f against %.2f px of %d (the plain render turns %s)"
          % (late_frame, late_frame / fps, late[0], first[0], WIDTH, plain))
    check(first[1] <= 2.0, "the first frame's horizon is level with the world's (leans %.2f px)" % first[1])
    check(late[1] <= 2.0, "frame %d's horizon is level with the world's (leans %.2f px)" % (late_frame, late[1]))


if __name__ == "__main__":
    main()
    print("%d failure(s)" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)
