#!/usr/bin/env python3
"""Two-camera rigs through the stitch, and a camera preset that holds the lens.

The rigs are made by samples/video/make-rig.sh (the test set-ups, into the build tree): two
equidistant fisheye cameras of 190 or 210 degrees back to back (yaws 0 and 180, no distortion,
the second clip 7 frames late), or four 190-degree cameras at yaws 0, 90, 180 and -90. The job
thread's actions run as the main window runs them (dorazad-sample-project --rig).

  rig_dual_test.py linked <build> <rig> <review>   the pair links: the cameras against the truth,
                                                   the lens the links determine, a frame rendered
                                                   on the CPU path against the world (PSNR over the
                                                   middle band, the horizon level)
  rig_dual_test.py unlinked <build> <rig>          the pair cannot be linked: the stitch fails and
                                                   names the pictures without a link
  rig_dual_test.py preset <build> <rig>            "stitch as" with a preset that optimises the
                                                   focal and fixes distortion and offsets: the
                                                   stitched project keeps them, in its options and
                                                   in its cameras
"""

import math
import os
import re
import sys

import rig_flow_test as flow
from rig_flow_test import check


def attributes(element):
    return dict(re.findall(r'(\w+)="([^"]*)"', element))


def focal35(truth):
    """The 35-mm focal of an equidistant circle filling the square frame at the truth's field."""
    half = math.radians(truth["fov"] / 2.0)
    return 0.5 * 43.2666 / (half * math.sqrt(2.0))


def stitch(build, rig, review, extra=()):
    truth = flow.read_truth(rig)
    work, clips, env, xdg = flow.workspace(rig, truth, review)
    env["OMP_NUM_THREADS"] = "4"
    project = os.path.join(work, "rig.vvpj")
    code, out = flow.run([os.path.join(build, "app", "dorazad-sample-project"), "--rig", project, "1000",
                          "%.3f" % focal35(truth), "1920", "--frames=1"] + list(extra) + clips,
                         env=dict(env, QT_QPA_PLATFORM="offscreen"), timeout=900)
    print(out)
    return truth, work, env, xdg, project, code, out


def cameras_of(project):
    with open(project) as f:
        text = f.read()
    pano = text[text.find("<pano>"):]
    return text, [attributes(e) for e in re.findall(r"<camera [^>]*>", pano)], \
        [attributes(e) for e in re.findall(r"<def [^>]*>", pano)]


def grey(path, width, height):
    return flow.grey_frame(path, width, height)


def mse(a, b, width, rows, columns, dx, dy):
    """Mean squared difference of b turned by dx and moved down by dy against a."""
    total, count = 0, 0
    for y in rows:
        ra = y * width
        rb = (y + dy) * width
        for x in columns:
            d = a[ra + x] - b[rb + (x + dx) % width]
            total += d * d
            count += 1
    return total / max(1, count)


def linked(build, rig, review):
    truth, work, env, xdg, project, code, out = stitch(build, rig, review)
    if not check(code == 0, "the actions ran (sound sync, motion sync, stitch, motions)"):
        return
    fov = truth["fov"]

    # The cameras as the render takes them: each level (pitch and roll 0), half a turn apart.
    placed = {}
    for line in out.splitlines():
        m = re.match(r"camera (\d+): rotation .* yaw ([-0-9.]+) pitch ([-0-9.]+) roll ([-0-9.]+)", line)
        if m:
            placed[int(m.group(1))] = [float(m.group(k)) for k in (2, 3, 4)]
    if not check(sorted(placed) == [0, 1], "the stitch places both cameras"):
        return
    turn = abs((placed[1][0] - placed[0][0] + 180.0) % 360.0 - 180.0)
    want = abs((truth["clips"][1]["yaw"] - truth["clips"][0]["yaw"] + 180.0) % 360.0 - 180.0)
    check(abs(turn - want) <= 0.5, "camera 1 turns %.3f degrees from camera 0 (truth %.1f)" % (turn, want))
    for i in (0, 1):
        check(abs(placed[i][1]) <= 0.5 and abs(placed[i][2]) <= 0.5,
              "camera %d is level: pitch %.3f, roll %.3f degrees (truth 0, 0)" % (i, placed[i][1], placed[i][2]))

    # One pair of rims determines the focal alone: no distortion, no centre offsets, the field
    # the lenses have inside the detected circle.
    text, cameras, pictures = cameras_of(project)
    for i, (camera, picture) in enumerate(zip(cameras, pictures)):
        terms = [float(camera.get(k, "nan")) for k in ("k1", "k2", "k3", "offset_x", "offset_y")]
        check(terms == [0.0] * 5, "camera %d: no distortion and no offsets solved (k1 k2 k3 dx dy %s)" % (i, terms))
        radius = float(picture.get("fisheyeRadius", "nan"))
        field = math.degrees(float(camera.get("f", "nan")))
        inside = fov * radius / (truth["side"] / 2.0)
        check(abs(field - inside) <= 1.0,
              "camera %d: field %.2f degrees within its %.1f-px circle (truth %.2f)" % (i, field, radius, inside))

    # Frame 0 on the CPU path against the world.
    movie = flow.render_on_cpu(build, xdg, project, env, work)
    if movie is None:
        return
    world = os.path.join(rig, "world.png")
    tag = "rig-dual-%d" % int(fov)
    flow.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", world, "-i", movie, "-filter_complex",
              "[0:v]scale=1024:512[a];[1:v]select=eq(n\\,0),scale=1024:512[b];[a][b]vstack",
              "-frames:v", "1", os.path.join(review, tag + ".png")])

    # The best horizontal turn, first on small frames, then at 1920 x 960.
    w, h = 256, 128
    small_world, small_frame = grey(world, w, h), grey(movie, w, h)
    W, H = 1920, 960
    big_world, big_frame = grey(world, W, H), grey(movie, W, H)
    if not check(None not in (small_world, small_frame, big_world, big_frame), "the first frame is read"):
        return
    coarse = None
    for s in range(w):
        e = mse(small_world, small_frame, w, range(h // 4, 3 * h // 4, 2), range(0, w, 2), s, 0)
        coarse = (e, s) if coarse is None or e < coarse[0] else coarse
    band = range(H // 4, 3 * H // 4)
    sparse = range(H // 4, 3 * H // 4, 4)
    centre = int(round(coarse[1] * W / w))
    fine = min((mse(big_world, big_frame, W, sparse, range(0, W, 4), centre + d, 0), centre + d)
               for d in range(-10, 11))
    dx = fine[1]
    error = mse(big_world, big_frame, W, band, range(W), dx, 0)
    psnr = 10.0 * math.log10(255.0 * 255.0 / max(error, 1e-9))
    check(psnr >= 25.0, "frame 0 against the world over the middle band: %.2f dB PSNR (at least 25)" % psnr)

    # The horizon: in every eighth of the turn the world's rows lie where the frame's are.
    worst = 0
    shifts = []
    for sector in range(8):
        columns = range(sector * W // 8, (sector + 1) * W // 8, 2)
        best = min((mse(big_world, big_frame, W, range(H // 3, 2 * H // 3, 2), columns, dx, dy), dy)
                   for dy in range(-8, 9))
        shifts.append(best[1])
        worst = max(worst, abs(best[1]))
    check(worst <= 2, "the horizon lies within 2 px of the world's in every eighth of the turn (%s px)" % shifts)


def unlinked(build, rig):
    truth, work, env, xdg, project, code, out = stitch(build, rig, os.path.join(rig, "review"))
    check(code != 0, "the stitch of a pair without a link fails (exit code %d)" % code)
    check("No link at all !" in out, "the failure says that nothing links")
    check("Orphan : 1 2" in out, "the failure names both pictures as without a link")
    check("1: rig1.mp4" in out and "2: rig2.mp4" in out, "the failure names the pictures' clips")
    check(not os.path.exists(project), "no project is written from the failed stitch")


PRESET = """<?xml version="1.0" encoding="UTF-8"?>
<camera name="fixed fisheye">
    <parameters>
        <lens type="fisheye"/>
        <focal value="%.3f" optimize="yes" scope="pano"/>
        <disto optimize="no" scope="pano" level="3">
            <k1 value="0"/>
            <k2 value="0"/>
            <k3 value="0"/>
        </disto>
        <offset optimize="no" scope="pano"/>
    </parameters>
</camera>
"""


def preset(build, rig):
    truth = flow.read_truth(rig)
    path = os.path.join(rig, "fixed-lens.xml")
    with open(path, "w") as f:
        f.write(PRESET % focal35(truth))
    truth, work, env, xdg, project, code, out = stitch(build, rig, os.path.join(rig, "review"),
                                                       ["--preset=" + path])
    if not check(code == 0, "the actions ran with the preset"):
        return
    text, cameras, _ = cameras_of(project)
    options = [attributes(e) for e in re.findall(r"<[A-Za-z]+ [^>]*focalHandling=[^>]*>", text)]
    if check(len(options) >= 1, "the project holds the optimiser options"):
        o = options[0]
        check(o.get("focalHandling") == "1", "the focal stays optimised (focalHandling %s)" % o.get("focalHandling"))
        check(o.get("distoHandling") in ("0", "-2"), "distortion stays fixed (distoHandling %s)" % o.get("distoHandling"))
        check(o.get("offsetsHandling") in ("0", "-2"), "offsets stay fixed (offsetsHandling %s)" % o.get("offsetsHandling"))
        check(o.get("automaticSettings") == "0", "the lens settings are not chosen again (automaticSettings %s)"
              % o.get("automaticSettings"))
    check(len(cameras) == len(truth["clips"]), "every clip has its camera (%d)" % len(cameras))
    for i, camera in enumerate(cameras):
        terms = [float(camera.get(k, "nan")) for k in ("k1", "k2", "k3", "offset_x", "offset_y")]
        check(terms == [0.0] * 5, "camera %d keeps the preset's lens (k1 k2 k3 dx dy %s)" % (i, terms))


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "linked":
        linked(sys.argv[2], sys.argv[3], sys.argv[4])
    elif mode == "unlinked":
        unlinked(sys.argv[2], sys.argv[3])
    else:
        preset(sys.argv[2], sys.argv[3])
    print("%d failure(s)" % len(flow.FAILURES))
    sys.exit(1 if flow.FAILURES else 0)
