#pragma once
// Pieces shared by the optimiser benchmarks: scoring a camera set by the plain RMS of its links,
// running one of Hugin's command-line tools, and the start script of a generated scene that
// Hugin's runs read.

#include "kernel/tests/PanoDefFixture.h"
#include "kernel/tests/optimiser/RotationPanoramaScene.h"

#include "optimiser/OptimizePanorama.h"
#include "document/PanoToolsReader.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <numeric>
#include <vector>

namespace bench {

inline std::vector<int> allPictures(int n)
{
    std::vector<int> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// The plain RMS of every linked pair under the cameras (rmsOfPictures, no Huber).
inline double scoredRms(const QVector<Camera>& cams, const SpinLockedHash<int>& counts,
                        const SpinLockedHash<PanoLink>& links)
{
    PanoDef pano(0);
    OptimizePanorama o(&pano);
    o.cameras = cams;
    o.linkPointCounts = counts;
    o.links = links;
    return o.rmsOfPictures(allPictures(cams.size()), false, nullptr, 1.0);
}

inline double scoredRms(const QVector<Camera>& cams, const rotscene::Scene& scene)
{
    return scoredRms(cams, scene.counts, scene.links);
}

// Runs one of Hugin's tools to its end; false with the reason in error when it is missing or
// fails.
inline bool runTool(const QString& name, const QStringList& args, QString& error)
{
    const QString tool = QStandardPaths::findExecutable(name);
    if (tool.isEmpty()) {
        error = name + QStringLiteral(" (hugin-tools) is not installed");
        return false;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = name + QStringLiteral(" failed");
        return false;
    }
    return true;
}

// The scene's start cameras and control points as a PanoTools script in dir (1200 x 800
// pictures); empty when it cannot be written. Without fitDistortion the optimiser line asks for
// rotations and focal lengths only (the exported line also asks for the distortion b).
inline QString writeStartScript(const rotscene::Scene& scene, const QTemporaryDir& dir, bool fitDistortion = true)
{
    PanoFixture f;
    for (int i = 0; i < scene.start.size(); ++i)
        f.addPicture({dir.filePath(QStringLiteral("p%1.jpg").arg(i)), 1200, 800, 0, 8});
    f.pano->cameras = scene.start;
    f.pano->linkPointCounts = scene.counts;
    f.pano->links = scene.links;
    const QString path = dir.filePath(QStringLiteral("start.pto"));
    if (!f.pano->ExportPanoTools(path))
        return QString();
    if (fitDistortion)
        return path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    for (QByteArray& line : lines) {
        if (!line.startsWith("v "))
            continue;
        QList<QByteArray> kept;
        for (const QByteArray& field : line.split(' '))
            if (!field.startsWith('b'))
                kept << field;
        line = kept.join(' ');
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(lines.join('\n')) < 0)
        return QString();
    return path;
}

// Runs `autooptimiser <mode> -o out in` once per iteration of state and reads its result into
// reader, which must hold n pictures; false (the benchmark marked skipped with the reason) when
// the start script is missing, the tool fails or its result cannot be read.
inline bool runAutooptimiser(benchmark::State& state, const QString& mode, const QString& in, const QString& out,
                             int n, PanoToolsReader& reader)
{
    if (in.isEmpty()) {
        state.SkipWithError("the start project could not be written");
        return false;
    }
    QString error;
    for (auto _ : state) {
        if (!runTool(QStringLiteral("autooptimiser"), {mode, QStringLiteral("-o"), out, in}, error)) {
            state.SkipWithError(error.toUtf8().constData());
            return false;
        }
    }
    if (!reader.Read(out) || reader.imageParams.size() != n) {
        state.SkipWithError("Hugin's result could not be read");
        return false;
    }
    return true;
}

} // namespace bench
