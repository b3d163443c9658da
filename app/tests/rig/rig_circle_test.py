#!/usr/bin/env python3
"""The fisheye image circle through the video flow, on clips the size of a real camera's.

The rig (samples/video/make-rig.sh, run by the test set-up into the build tree) has 1440 x 1440
clips of 190-degree fisheye cameras, black outside the image circle of radius 720, which may lie
off the frame's centre (the shift in rig.txt). The job thread's actions run as the main window
runs them (dorazad-sample-project --rig: sound sync, motion sync, the stitch, the motions); the
saved project must hold the circle the stitch found on every picture and camera, and the cameras
must still be placed at their yaws. A frame rendered on the CPU path must match the world.

The circle detection reports the fitted rim pulled in by 1 to 2 percent and 5 pixels (so that no
picture is taken from the soft rim itself); the radius is checked against that.

  rig_circle_test.py <build folder> <rig folder> <review folder>
"""

import os
import re
import sys

import rig_flow_test as flow
from rig_flow_test import check


def attributes(element):
    return dict(re.findall(r'(\w+)="([^"]*)"', element))


def main():
    build, rig, review = sys.argv[1], sys.argv[2], sys.argv[3]
    truth = flow.read_truth(rig)
    with open(os.path.join(rig, "rig.txt")) as f:
        shift = next([float(v) for v in line.split()[1:3]] for line in f if line.startswith("shift "))
    side = int(truth["side"])
    work, clips, env, xdg = flow.workspace(rig, truth, review)
    env["OMP_NUM_THREADS"] = "4"

    project = os.path.join(work, "rig.vvpj")
    code, out = flow.run([os.path.join(build, "app", "dorazad-sample-project"), "--rig", project, "1000", "9.2",
                          "1920", "--frames=1"] + clips, env=dict(env, QT_QPA_PLATFORM="offscreen"), timeout=900)
    print(out)
    if not check(code == 0, "the actions ran (sound sync, motion sync, stitch, motions)"):
        return

    # The circle: centred on the mask's centre ((side - 1) / 2 plus the shift), measured from the
    # frame's centre side / 2.
    rim = side / 2.0
    low, high = 0.98 * rim - 10.5, 0.99 * rim - 2
    want_x, want_y = shift[0] - 0.5, shift[1] - 0.5
    with open(project) as f:
        text = f.read()
    pano = text[text.find("<pano>"):]
    pictures = [attributes(e) for e in re.findall(r"<def [^>]*>", pano)]
    cameras = [attributes(e) for e in re.findall(r"<camera [^>]*>", pano)]
    check(len(pictures) == len(truth["clips"]) and len(cameras) == len(truth["clips"]),
          "the project's panorama holds every clip's picture and camera (%d, %d)" % (len(pictures), len(cameras)))
    for i, (picture, camera) in enumerate(zip(pictures, cameras)):
        r = float(picture.get("fisheyeRadius", "nan"))
        x, y = float(picture.get("fisheyeCoffX", "nan")), float(picture.get("fisheyeCoffY", "nan"))
        check(low <= r <= high, "picture %d: circle radius %.2f px for a %g-px rim (%.1f to %.1f)" % (i + 1, r, rim, low, high))
        check(abs(x - want_x) <= 0.25 and abs(y - want_y) <= 0.25,
              "picture %d: circle centre offset (%.2f, %.2f) px, truth (%.1f, %.1f)" % (i + 1, x, y, want_x, want_y))
        # The lens centre the render and the motions use: the circle's centre moved by the
        # camera's offsets.
        lx = x + float(camera.get("offset_x", "0"))
        ly = y + float(camera.get("offset_y", "0"))
        check(abs(lx - want_x) <= 0.25 and abs(ly - want_y) <= 0.25,
              "camera %d: lens centre offset (%.2f, %.2f) px, truth (%.1f, %.1f)" % (i + 1, lx, ly, want_x, want_y))
        check(abs(float(camera.get("fisheye_radius", "nan")) - r) < 1e-3,
              "camera %d: fisheye radius %s px is its picture's" % (i + 1, camera.get("fisheye_radius")))
    # The timeline's camera keyframes (what the render takes at each time) carry the same circle.
    keyed = [attributes(e) for e in re.findall(r"<camera [^>]*>", text[text.find("<cameraTransitions>"):text.find("</cameraTransitions>")])]
    radii = [float(p.get("fisheyeRadius", "nan")) for p in pictures]
    check(len(keyed) >= len(truth["clips"]) and radii and all(
              abs(float(c.get("fisheye_radius", "nan")) - radii[k % len(radii)]) < 1e-3 for k, c in enumerate(keyed)),
          "the camera keyframes carry the circle (%s)" % sorted({c.get("fisheye_radius") for c in keyed}))

    # The stitch still places the cameras at their yaws.
    rotations = []
    for line in out.splitlines():
        m = re.match(r"camera (\d+): rotation ([-0-9.e ]+) circle", line)
        if m:
            v = [float(x) for x in m.group(2).split()]
            rotations.append([v[0:3], v[3:6], v[6:9]])
    if check(len(rotations) == len(truth["clips"]), "the stitch places every camera"):
        for i in range(1, len(rotations)):
            angle, _ = flow.rotation_angle_axis(flow.matmul_t(rotations[i], rotations[0]))
            want = abs((truth["clips"][i]["yaw"] - truth["clips"][0]["yaw"] + 180.0) % 360.0 - 180.0)
            check(abs(angle - want) <= 0.1, "camera %d turns %.3f degrees from camera 0 (truth %.1f)" % (i, angle, want))

    # One frame on the CPU path against the world: a circle used at the wrong place shows as
    # doubled seams.
    movie = flow.render_on_cpu(build, xdg, project, env, work)
    if movie is None:
        return
    world = os.path.join(rig, "world.png")
    W, H = 256, 128
    world_grey = flow.grey_frame(world, W, H)
    rendered = flow.grey_frame(movie, W, H)
    if check(rendered is not None and world_grey is not None, "the first frame is read"):
        best, worst = flow.best_shift(world_grey, rendered, W, H, range(H // 4, 3 * H // 4))
        check(best <= BEST_BOUND and worst >= 4 * best,
              "the frame matches the world (mean difference %.2f of 255 at the best turn, %.2f at the worst)"
              % (best, worst))
    tag = "centred" if shift == [0.0, 0.0] else "shifted"
    flow.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", world, "-i", movie, "-filter_complex",
              "[0:v]scale=1024:512[a];[1:v]select=eq(n\\,0),scale=1024:512[b];[a][b]vstack",
              "-frames:v", "1", os.path.join(review, "rig-circle-%s.png" % tag)])


BEST_BOUND = 9.0


if __name__ == "__main__":
    main()
    print("%d failure(s)" % len(flow.FAILURES))
    sys.exit(1 if flow.FAILURES else 0)
