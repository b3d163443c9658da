// The preview's colour and exposure equalisation on a ring of six 400 x 300 rectilinear pictures
// (110 degrees wide, 60 degrees apart) rendered from one synthetic scene, each with its own
// exposure (alternately x1 and x2) and white balance and a common vignetting, beside hugin's
// vig_optimize on the same pictures (as PNG files) and the same number of sample pairs.
//
// BM_ColorEqualization times the constraint sampling and the solve; BM_VigOptimize runs
// vig_optimize (exposure, white balance and vignetting of one linked lens) and reads its
// result. Both report the recovered exposure ratio of pictures 1 and 0 (truth 2) and the
// number of sample pairs as counters, for a plausibility comparison of the two. Without
// vig_optimize on the PATH its side is skipped.

#include "preview/ColorEqualization.h"

#include "colour/ColorTrf.h"
#include "kernel/tests/preview/LightSceneSupport.h"
#include "records/ImageDef.h"
#include "KernelContext.h"
#include "document/PanoDef.h"
#include "ZImage.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPictures = 6;
constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr double kFocal = 140.0; // 110 degrees across
constexpr float kTrueV2 = -0.3f;

float trueExposure(int i)
{
    return (i % 2) ? 1.41421356f : 0.70710678f;
}

struct Scene
{
    PanoDef pano{0};
    std::vector<std::unique_ptr<ImageDef>> pictures;
    std::vector<double> yawDegrees;

    Scene()
    {
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.colorEqMode = 0;
        pano.colorEqPerLayer = 0;
        for (int i = 0; i < kPictures; ++i) {
            auto picture = std::make_unique<ImageDef>();
            picture->filePath = QStringLiteral("ring%1.png").arg(i);
            picture->width = kWidth;
            picture->height = kHeight;
            picture->componentsPerPixel = 3;
            picture->bitsPerComponent = 8;
            picture->info.maker = QStringLiteral("Maker");
            picture->info.model = QStringLiteral("Model");
            picture->preview = std::make_unique<ZImage>(kWidth, kHeight, ZImage::RGB, 8, true);
            picture->previewReady = true;
            Camera c;
            c.model = LensModel_standard;
            c.doKX = false;
            c.f = kFocal;
            c.cx = kWidth / 2.0;
            c.cy = kHeight / 2.0;
            c.radius = std::sqrt(c.cx * c.cx + c.cy * c.cy);
            c.rotation = rotationFromYawPitchRoll(60.0 * i * kPi / 180.0, 0.0, 0.0);
            c.updateGeometry(0);
            ColorTrf truth;
            truth.setType(30);
            truth.dT = trueExposure(i);
            truth.wbR = 1.0f + 0.05f * float((i % 3) - 1);
            truth.wbB = 1.0f - 0.04f * float((i % 3) - 1);
            truth.v2 = kTrueV2;
            render(c, truth, *picture->preview);
            double lon, lat;
            c.imageToSphere(c.cx, c.cy, lon, lat);
            yawDegrees.push_back(lon * 180.0 / kPi);
            pano.pictures.append(picture.get());
            pano.cameras.append(c);
            ColorTrf model;
            model.setType(30);
            pano.colors.append(model);
            pano.exposureFactors.append(1.0f);
            pictures.push_back(std::move(picture));
        }
    }
    ~Scene() { pano.pictures.clear(); }

    static void render(const Camera& c, const ColorTrf& truth, ZImage& image)
    {
        lightscene::recordScene(c, truth, kWidth, kHeight, image);
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

// Sample pairs of our sampling, the count vig_optimize is given too.
int pairCount()
{
    static int count = [] {
        CRenderPreview preview(&scene().pano);
        preview.cameraConstraints();
        return int(preview.colorConstraints.size());
    }();
    return count;
}

void BM_ColorEqualization(benchmark::State& state)
{
    Scene& s = scene();
    const int savedThreads = processingThreadCount;
    processingThreadCount = int(state.range(0));
    CRenderPreview preview(&s.pano);
    preview.steps.ColorEq = true;
    for (auto _ : state) {
        s.pano.colorConstraintsDirty = true;
        preview.cameraConstraints();
        preview.ColorEqualization();
        benchmark::DoNotOptimize(s.pano.colorEqError);
    }
    processingThreadCount = savedThreads;
    state.counters["pairs"] = double(preview.colorConstraints.size());
    state.counters["exposureRatio10"] = double(s.pano.colors[1].dT / s.pano.colors[0].dT);
    state.counters["exposureRatio20"] = double(s.pano.colors[2].dT / s.pano.colors[0].dT);
    state.counters["v2"] = double(s.pano.colors[0].v2);
    state.counters["errorLevels"] = s.pano.colorEqError;
}
BENCHMARK(BM_ColorEqualization)->Arg(1)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- vig_optimize -------------------------------------------------------------------------

// The pictures as PNG files and a project of them: exposure and white balance free for every
// picture but the first, one vignetting shared by all, the default response curve.
QString writeProject(const QString& folder)
{
    Scene& s = scene();
    const double hfov = 2.0 * std::atan(kWidth / 2.0 / kFocal) * 180.0 / kPi;
    QString text;
    QTextStream out(&text);
    out << "# hugin project file\n";
    out << "p f2 w1800 h900 v360 E0 R0 n\"TIFF_m c:LZW\"\n";
    out << "m i0\n";
    for (int i = 0; i < kPictures; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("ring%1.png").arg(i));
        const ZImage& p = *s.pictures[std::size_t(i)]->preview;
        QImage image(kWidth, kHeight, QImage::Format_RGB888);
        for (int y = 0; y < kHeight; ++y)
            std::copy(p.line(y), p.line(y) + 3 * kWidth, image.scanLine(y));
        image.save(path, "PNG");
        const bool first = i == 0;
        out << "i w" << kWidth << " h" << kHeight << " f0 v" << (first ? QString::number(hfov, 'f', 6) : "=0")
            << " Ra" << (first ? "0" : "=0") << " Rb" << (first ? "0" : "=0") << " Rc" << (first ? "0" : "=0")
            << " Rd" << (first ? "0" : "=0") << " Re" << (first ? "0" : "=0") << " Eev0 Er1 Eb1 r0 p0 y"
            << QString::number(s.yawDegrees[std::size_t(i)], 'f', 6)
            << " TrX0 TrY0 TrZ0 Tpy0 Tpp0 j0 a0 b0 c0 d0 e0 g0 t0 Va1 Vb" << (first ? "0" : "=0") << " Vc"
            << (first ? "0" : "=0") << " Vd" << (first ? "0" : "=0") << " Vx0 Vy0 Vm5 n\"" << path << "\"\n";
    }
    out << "v Vb0 Vc0 Vd0\n";
    for (int i = 1; i < kPictures; ++i)
        out << "v Eev" << i << " Er" << i << " Eb" << i << "\n";
    out << "v\n";
    out.flush();
    const QString project = QDir(folder).filePath(QStringLiteral("ring.pto"));
    QFile file(project);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
    return project;
}

// Eev and Vb of every picture line of a project (a linked value reads as the first picture's).
bool readResult(const QString& path, std::vector<double>& eev, double& vb)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    eev.clear();
    vb = 0.0;
    const QRegularExpression eevPattern(QStringLiteral("\\bEev(-?[0-9.eE+-]+)"));
    const QRegularExpression vbPattern(QStringLiteral("\\bVb(-?[0-9.eE+-]+)"));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("i ")))
            continue;
        const auto e = eevPattern.match(line);
        eev.push_back(e.hasMatch() ? e.captured(1).toDouble() : 0.0);
        const auto v = vbPattern.match(line);
        if (eev.size() == 1 && v.hasMatch())
            vb = v.captured(1).toDouble();
    }
    return int(eev.size()) == kPictures;
}

void BM_VigOptimize(benchmark::State& state)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("vig_optimize"));
    if (program.isEmpty()) {
        state.SkipWithError("vig_optimize is not installed");
        return;
    }
    QTemporaryDir folder;
    const QString project = writeProject(folder.path());
    const QString output = QDir(folder.path()).filePath(QStringLiteral("out.pto"));
    const int pairs = pairCount();
    for (auto _ : state) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {QStringLiteral("-p"), QString::number(pairs), QStringLiteral("-o"), output, project});
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            state.SkipWithError("vig_optimize failed");
            return;
        }
    }
    std::vector<double> eev;
    double vb = 0.0;
    if (!readResult(output, eev, vb)) {
        state.SkipWithError("vig_optimize wrote no readable project");
        return;
    }
    // A brighter picture has the lower exposure value: its factor over picture 0 is 2^(Eev0 - Eev).
    state.counters["pairs"] = double(pairs);
    state.counters["exposureRatio10"] = std::pow(2.0, eev[0] - eev[1]);
    state.counters["exposureRatio20"] = std::pow(2.0, eev[0] - eev[2]);
    state.counters["Vb"] = vb;
}
BENCHMARK(BM_VigOptimize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
