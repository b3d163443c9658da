#pragma once
// A detection group of rendered views of the textured sphere: one picture file and one stack per
// view, in the order given, with the cameras that rendered them. Shared by the detection and
// the group-controller tests.

#include "commands/GroupDef.h"
#include "records/ImageDef.h"
#include "records/StackDef.h"
#include "kernel/tests/SceneSupport.h"
#include "kernel/tests/detection/TexturedSphere.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <tuple>
#include <vector>

namespace renderedgroup {

struct Releaser
{
    void operator()(ImageDef* p) const { ImageDef::Release(p); }
};
using Record = std::unique_ptr<ImageDef, Releaser>;

struct RenderedGroup
{
    QTemporaryDir dir;
    std::vector<Record> records;
    std::vector<Camera> cameras;
    std::unique_ptr<GroupDef> group{new GroupDef};

    // views: (file name, yaw, pitch) of 50-degree views
    RenderedGroup(const std::vector<std::tuple<QString, double, double>>& views, int W = 800, int H = 600)
    {
        for (const auto& v : views) {
            const Camera c = scenetest::rectilinear(W, H, 50, std::get<1>(v), std::get<2>(v));
            const QString path = dir.filePath(std::get<0>(v));
            texsphere::view(c, W, H).save(path);
            ImageDef* p = nullptr;
            if (!ImageDef::fromPath(path, p, false) || !p)
                return;
            records.emplace_back(p);
            cameras.push_back(c);
            group->stacks << new StackDef(p);
        }
        group->datas.detection_auto = true;
    }
    ImageDef* byName(const QString& name) const
    {
        for (const Record& r : records)
            if (QFileInfo(r->filePath).fileName() == name)
                return r.get();
        return nullptr;
    }
};

// Panorama A of three views (a0, a1, a2), B of two (b0, b1) and one view of none (u); the
// stacks are out of path order.
inline std::vector<std::tuple<QString, double, double>> twoPanoramaViews()
{
    return {{QStringLiteral("u.png"), 110, -70}, {QStringLiteral("b1.png"), 205, 0},
            {QStringLiteral("a1.png"), 25, 0},   {QStringLiteral("a0.png"), 0, 0},
            {QStringLiteral("b0.png"), 180, 0},  {QStringLiteral("a2.png"), 50, 0}};
}

} // namespace renderedgroup
