// The render of the four-fisheye rig at 3840 x 1920 (dorazad -batch) beside ffmpeg's v360 filter
// converting one of the rig's clips to a 3840 x 1920 equirectangular picture with the same
// encoder settings (libx264 at its default preset and threads, High profile, 24 Mbit/s, at most
// 32 Mbit/s, AAC sound at 128 kbit/s; ours codes 15 slices at this size, at most 36 Mbit/s
// through a buffer of 72 Mbit, as its preset's rules give) and the same interpolation as the rig project's render (bicubic: v360's
// interp=cubic); v360 with its default bilinear interpolation is
// measured too, for reference.
// Our render runs three ways: as installed (the GPU switched on; behind Mesa's software
// rasteriser under Xvfb the program renders on the CPU, the path of a machine without a graphics
// card), on the GPU path kept there by ZEVRA_GPU_ON_SOFTWARE_GL, and with the GPU switched off.
// The cost is the CPU time of the processes (every thread of them) per frame; the last benchmark
// prints ours / (four v360 conversions) for each. Beside it each benchmark gives the peak
// resident size of its process (the largest of the processes it starts: the program, Xvfb, or
// ffmpeg), in MB.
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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

// The peak resident size of the last process run() ran and the processes it waited for, in KiB.
long lastPeakKiB = 0;

// Runs program with args through posix_spawn (its output into log), and waits for it with
// wait4: its resource use gives the largest resident size of it and of its waited-for children.
bool runMeasured(const QString& program, const QStringList& args, const QProcessEnvironment& env, const QString& log)
{
    std::vector<std::string> argStrings{program.toStdString()}, envStrings;
    for (const QString& a : args)
        argStrings.push_back(a.toStdString());
    for (const QString& e : env.toStringList())
        envStrings.push_back(e.toStdString());
    std::vector<char*> argv, envp;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = log.toStdString();
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "%s could not be started\n", qPrintable(program));
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    lastPeakKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        QFile text(log);
        text.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(program), text.readAll().right(2000).constData());
        return false;
    }
    return true;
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

// The frames of the whole clips' common range (3 s at 30 fps, less the largest start offset).
constexpr int kWholeFrames = 78;

QString wholeFolder(int side)
{
    return rigFolder(side) + QStringLiteral("/whole");
}

// The project of the same rig over the clips' whole common range, whose render reaches the
// peak of what the pipeline holds (the first frames do not).
bool wholeRigReady(int side)
{
    const QString folder = wholeFolder(side);
    if (QFileInfo::exists(folder + QStringLiteral("/rig.vvpj")))
        return true;
    QDir().mkpath(folder);
    QProcessEnvironment tool = environment(side, false);
    tool.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QStringList args{QStringLiteral("--rig"), folder + QStringLiteral("/rig.vvpj"), QStringLiteral("1500"),
                     QStringLiteral("9.2"), QStringLiteral("3840")};
    for (int c = 1; c <= 4; ++c)
        args << rigFolder(side) + QStringLiteral("/rig%1.mp4").arg(c);
    return run(kBuild + QStringLiteral("/app/dorazad-sample-project"), args, tool);
}

// CPU seconds a frame and peak resident sizes by clip side and by what was measured.
std::map<int, std::map<std::string, double>> cpuPerFrame;
std::map<int, std::map<std::string, double>> peakMB;

void measure(benchmark::State& state, const std::string& name, const std::function<bool(int side)>& once,
             int frames = kFrames, bool whole = false)
{
    const int side = int(state.range(0));
    if (!rigReady(side) || (whole && !wholeRigReady(side))) {
        state.SkipWithError("the rig could not be made");
        return;
    }
    double cpu = 0.0;
    long peakKiB = 0;
    for (auto _ : state) {
        const double before = childrenCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        lastPeakKiB = 0;
        if (!once(side)) {
            state.SkipWithError("the render failed");
            return;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        cpu += childrenCpuSeconds() - before;
        peakKiB = std::max(peakKiB, lastPeakKiB);
    }
    const double perFrame = cpu / double(state.iterations()) / frames;
    cpuPerFrame[side][name] = perFrame;
    peakMB[side][name] = double(peakKiB) / 1024.0;
    state.counters["cpu_s_per_frame"] = perFrame;
    state.counters["peak_resident_MB"] = double(peakKiB) / 1024.0;
    state.counters["frames"] = frames;
}

bool renderOurs(int side, bool gpu, bool forceGpu = false, bool whole = false)
{
    const QString folder = whole ? wholeFolder(side) : rigFolder(side);
    const QString movie = folder + QStringLiteral("/rig.mp4");
    QFile::remove(movie);
    QStringList args{kBuild + QStringLiteral("/app/dorazad"), QStringLiteral("-batch"), folder + QStringLiteral("/rig.vvpj")};
    QString program = args.takeFirst();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        args.prepend(program);
        args = QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1920x1080x24 -noreset")} + args;
        program = QStringLiteral("xvfb-run");
    }
    return runMeasured(program, args, environment(side, gpu, forceGpu), folder + QStringLiteral("/render.log"))
        && QFileInfo::exists(movie);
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

// As installed over the whole clips: behind the software rasteriser the CPU path, at the peak of
// what it holds (the decoders' pictures, the encoder's lookahead and threads).
void BM_OursAsInstalledWholeClips(benchmark::State& state)
{
    measure(state, "installed-whole", [](int side) { return renderOurs(side, true, false, true); }, kWholeFrames, true);
}

// One clip, fisheye to equirectangular, the same frames, the same encoder settings; interp is
// v360's interpolation.
bool convertOneClip(int side, const QString& interp)
{
    const QString folder = rigFolder(side);
    return runMeasured(QStringLiteral("ffmpeg"),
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
                   QProcessEnvironment::systemEnvironment(), folder + QStringLiteral("/v360.log"));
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
    for (const char* path : {"installed", "gpu", "cpu", "installed-whole"}) {
        if (!perFrame.count(path))
            continue;
        const double ratio = perFrame[path] / (4.0 * v360);
        state.counters[std::string("ours_over_four_v360_") + path] = ratio;
        const std::string label = std::string(path) == "installed" ? "as installed"
            : std::string(path) == "installed-whole"               ? "as installed, whole clips"
                                                                   : std::string(path) + " path";
        std::printf("%d x %d clips, %s: %.3f CPU-s a frame, peak %.0f MB; v360 (bicubic): %.3f CPU-s a frame for "
                    "one clip, peak %.0f MB; ours / (4 v360) = %.3f\n",
                    side, side, label.c_str(), perFrame[path], peakMB[side][path], v360, peakMB[side]["v360"], ratio);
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
BENCHMARK(BM_OursAsInstalledWholeClips)->ArgName("side")->Arg(1440)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_V360OneClip)->Apply(clipSides)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_V360OneClipBilinear)->Apply(clipSides)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RatioToFourV360)->Apply(clipSides)->Iterations(1);
