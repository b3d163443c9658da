// The render of the four-fisheye rig at 3840 x 1920 (dorazad -batch) beside ffmpeg's v360 filter
// converting one of the rig's clips to a 3840 x 1920 equirectangular picture with the same
// encoder settings (libx264 at its default preset and threads, as ours, High profile, 24 Mbit/s,
// at most 32 Mbit/s, AAC sound at 128 kbit/s) and the same interpolation as the rig project's
// render (bicubic: v360's interp=cubic); v360 with its default bilinear interpolation is
// measured too, for reference.
// Our render runs three ways: as installed (the GPU switched on; behind Mesa's software
// rasteriser under Xvfb the program renders on the CPU, the path of a machine without a graphics
// card), on the GPU path kept there by ZEVRA_GPU_ON_SOFTWARE_GL, and with the GPU switched off.
// The cost is the CPU time of the processes (every thread of them) per frame; the last benchmark
// prints ours / (four v360 conversions) for each.
//
// Each benchmark's argument is the side of the rig's clips: 720 (the bundled sample's) and 1440
// (a real fisheye camera's). The rig (samples/video/make-rig.sh: clips of 3 s at 30 fps) and its
// project (dorazad-sample-project --rig, 3840 wide, the first kFrames frames) are made into the
// build tree on the first run of each side. Needs an X display (xvfb-run) for the GPU path.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kFrames = 10;
const QString kBuild = QStringLiteral(ZEVRA_BINARY_DIR);
const QString kSource = QStringLiteral(ZEVRA_SOURCE_DIR);

QString rigFolder(int side)
{
    return kBuild + QStringLiteral("/bench/rig-%1").arg(side);
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// gpu: the GPU switched on; forceGpu: kept on the GPU path behind a software rasteriser.
QProcessEnvironment environment(int side, bool gpu, bool forceGpu = false)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZEVRA_GPU_ON_SOFTWARE_GL"));
    if (forceGpu)
        env.insert(QStringLiteral("ZEVRA_GPU_ON_SOFTWARE_GL"), QStringLiteral("1"));
    const QString xdg = rigFolder(side) + QStringLiteral("/xdg-") + (gpu ? QStringLiteral("gpu") : QStringLiteral("cpu"));
    for (const char* d : {"config", "data", "cache", "runtime"})
        QDir().mkpath(xdg + QLatin1Char('/') + QLatin1String(d));
    QFile::setPermissions(xdg + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(xdg + QStringLiteral("/config/Zevra"));
    QFile conf(xdg + QStringLiteral("/config/Zevra/Dorazad Ozove Rad 2.6.conf"));
    if (conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        conf.write(gpu ? "[vvkernel]\ngpuEnabled=true\n" : "[vvkernel]\ngpuEnabled=false\n");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdg + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), xdg + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), xdg + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), xdg + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    return env;
}

bool run(const QString& program, const QStringList& args, const QProcessEnvironment& env, QString* output = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1))
        return false;
    const QString text = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = text;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(program), qPrintable(text.right(2000)));
        return false;
    }
    return true;
}

// The rig of one clip side and its 3840-wide project, made once.
bool rigReady(int side)
{
    static std::map<int, bool> made;
    const auto known = made.find(side);
    if (known != made.end())
        return known->second;
    const bool ready = [side] {
        const QString folder = rigFolder(side);
        if (QFileInfo::exists(folder + QStringLiteral("/rig.vvpj")))
            return true;
        const QProcessEnvironment env = environment(side, false);
        if (!run(QStringLiteral("bash"), {kSource + QStringLiteral("/samples/video/make-rig.sh"), folder, kBuild,
                                          QString::number(side), QStringLiteral("3")}, env))
            return false;
        QProcessEnvironment tool = env;
        tool.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QStringList args{QStringLiteral("--rig"), folder + QStringLiteral("/rig.vvpj"), QStringLiteral("1500"),
                         QStringLiteral("9.2"), QStringLiteral("3840"), QStringLiteral("--frames=%1").arg(kFrames)};
        for (int c = 1; c <= 4; ++c)
            args << folder + QStringLiteral("/rig%1.mp4").arg(c);
        return run(kBuild + QStringLiteral("/app/dorazad-sample-project"), args, tool);
    }();
    made[side] = ready;
    return ready;
}

// CPU seconds a frame by clip side and by what was measured.
std::map<int, std::map<std::string, double>> cpuPerFrame;

void measure(benchmark::State& state, const std::string& name, const std::function<bool(int side)>& once)
{
    const int side = int(state.range(0));
    if (!rigReady(side)) {
        state.SkipWithError("the rig could not be made");
        return;
    }
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = childrenCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (!once(side)) {
            state.SkipWithError("the render failed");
            return;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        cpu += childrenCpuSeconds() - before;
    }
    const double perFrame = cpu / double(state.iterations()) / kFrames;
    cpuPerFrame[side][name] = perFrame;
    state.counters["cpu_s_per_frame"] = perFrame;
    state.counters["frames"] = kFrames;
}

bool renderOurs(int side, bool gpu, bool forceGpu = false)
{
    const QString movie = rigFolder(side) + QStringLiteral("/rig.mp4");
    QFile::remove(movie);
    QStringList args{kBuild + QStringLiteral("/app/dorazad"), QStringLiteral("-batch"), rigFolder(side) + QStringLiteral("/rig.vvpj")};
    QString program = args.takeFirst();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        args.prepend(program);
        args = QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1920x1080x24 -noreset")} + args;
        program = QStringLiteral("xvfb-run");
    }
    return run(program, args, environment(side, gpu, forceGpu)) && QFileInfo::exists(movie);
}

void BM_OursAsInstalled(benchmark::State& state)
{
    measure(state, "installed", [](int side) { return renderOurs(side, true); });
}

void BM_OursGpuPath(benchmark::State& state)
{
    measure(state, "gpu", [](int side) { return renderOurs(side, true, true); });
}

void BM_OursCpuPath(benchmark::State& state)
{
    measure(state, "cpu", [](int side) { return renderOurs(side, false); });
}

// One clip, fisheye to equirectangular, the same frames, the same encoder settings; interp is
// v360's interpolation.
bool convertOneClip(int side, const QString& interp)
{
    const QString folder = rigFolder(side);
    return run(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
                    QStringLiteral("-i"), folder + QStringLiteral("/rig1.mp4"), QStringLiteral("-frames:v"),
                    QString::number(kFrames), QStringLiteral("-vf"),
                    QStringLiteral("v360=input=fisheye:output=equirect:ih_fov=190:iv_fov=190:w=3840:h=1920:interp=")
                        + interp,
                    QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-profile:v"), QStringLiteral("high"),
                    QStringLiteral("-b:v"), QStringLiteral("24M"), QStringLiteral("-maxrate"), QStringLiteral("32M"),
                    QStringLiteral("-bufsize"), QStringLiteral("64M"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                    QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                    QStringLiteral("-shortest"), folder + QStringLiteral("/v360.mp4")},
                   QProcessEnvironment::systemEnvironment());
}

void BM_V360OneClip(benchmark::State& state)
{
    measure(state, "v360", [](int side) { return convertOneClip(side, QStringLiteral("cubic")); });
}

void BM_V360OneClipBilinear(benchmark::State& state)
{
    measure(state, "v360-bilinear", [](int side) { return convertOneClip(side, QStringLiteral("line")); });
}

// ours / (four v360 conversions), in CPU time per frame; beside it the ratio to bilinear v360.
void BM_RatioToFourV360(benchmark::State& state)
{
    for (auto _ : state) {
    }
    const int side = int(state.range(0));
    std::map<std::string, double>& perFrame = cpuPerFrame[side];
    const double v360 = perFrame.count("v360") ? perFrame["v360"] : 0.0;
    if (!(v360 > 0.0)) {
        state.SkipWithError("v360 was not measured");
        return;
    }
    const double bilinear = perFrame.count("v360-bilinear") ? perFrame["v360-bilinear"] : 0.0;
    for (const char* path : {"installed", "gpu", "cpu"}) {
        if (!perFrame.count(path))
            continue;
        const double ratio = perFrame[path] / (4.0 * v360);
        state.counters[std::string("ours_over_four_v360_") + path] = ratio;
        const std::string label = std::string(path) == "installed" ? "as installed" : std::string(path) + " path";
        std::printf("%d x %d clips, %s: %.3f CPU-s a frame; v360 (bicubic): %.3f CPU-s a frame for one clip; "
                    "ours / (4 v360) = %.3f\n",
                    side, side, label.c_str(), perFrame[path], v360, ratio);
        if (bilinear > 0.0) {
            state.counters[std::string("ours_over_four_bilinear_v360_") + path] = perFrame[path] / (4.0 * bilinear);
            std::printf("    against bilinear v360 (%.3f CPU-s a frame): ours / (4 v360) = %.3f\n", bilinear,
                        perFrame[path] / (4.0 * bilinear));
        }
    }
}

// The bundled sample's clip side and a real fisheye camera's.
void clipSides(benchmark::internal::Benchmark* b)
{
    b->ArgName("side")->Arg(720)->Arg(1440);
}

} // namespace

BENCHMARK(BM_OursAsInstalled)->Apply(clipSides)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OursGpuPath)->Apply(clipSides)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OursCpuPath)->Apply(clipSides)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_V360OneClip)->Apply(clipSides)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_V360OneClipBilinear)->Apply(clipSides)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RatioToFourV360)->Apply(clipSides)->Iterations(1);
