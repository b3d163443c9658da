// The final render of the bundled photograph sets (pier, hill, ledge, tower: each set's
// optimised PanoTools script) at 4000 and 8000 pixels wide, beside Hugin's nona + enblend on the
// same script, 8 threads on each side. Both sides run as child processes started one after the
// other, each through the small run_measured program, so that each one's peak resident size is
// its own (a child started straight from this program would report at least this program's own
// size: Linux carries the peak across exec). Ours is this program started again on the render
// alone, with the image pool the render builds for itself; theirs is nona (one cropped TIFF per
// picture) and then enblend on nona's TIFFs (its nearest-feature seams, without the seam
// optimiser: its fastest, and its graph-cut seams blend a picture of the pier into black at
// 8000 px), its time the sum of both and its peak the larger of the two.
//
// The script for both sides: the set's own window (projection, field of view, aspect) at the
// benchmark's width, uncompressed TIFF, the photometric terms neutral (the render applies none
// of them), the picture names absolute. Ours renders the same pictures and cameras, graph-cut
// seams and multi-band blending, to an uncompressed 8-bit TIFF of the whole window; enblend
// writes the covered rectangle and its place in the window.
//
// Both sides' outputs are checked after every run: nona must write one TIFF per picture, ours
// must be the window's size, enblend's rectangle must lie in the window, the boxes both
// panoramas cover must agree and their PSNR be at least kLeastPsnr; otherwise the benchmark
// stops with the reason. The last run's two panoramas
// are compared where both are opaque: psnr_dB and mean_diff (mean absolute difference of the
// colour samples, 0..255), and coverage_match (the share of the pixels either side covers that
// both cover), so a side that renders something else is seen.
//
// Each run alternates the sides (ZEVRA_BENCH_RUNS runs, 3 without it; medians reported).
// Counters: ours_s / peers_s (median wall times), time_ratio = ours_s / peers_s (goal: at most
// 0.33), ours_MiB / peers_MiB (median peak resident sizes), rss_ratio = ours_MiB / peers_MiB
// (goal: at most 1), seams_share (the seam stage's share of our render's time) and the machine's
// one-minute load average when the runs ended. ours_start_MiB is our child's resident size when
// its benchmark starts, before the render (the libraries the program loads); ours_pool_MiB the
// memory of the image pool's blocks the render used. ours_render_s is the render call alone,
// ours_launch_s the rest of our child's time (loading the program, reading the script, exit),
// ours_warp_s / ours_seams_s / ours_blend_s / ours_save_s the render's stages. Without nona or enblend the benchmark is skipped.

#include "KernelContext.h"
#include "document/PanoDef.h"
#include "document/PanoToolsReader.h"
#include "render/RenderFinalZic.h"
#include "ZImageLibrary.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"

#include "kernel/tests/PierProject.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <tiffio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kThreads = 8;
// Two sound renders of one set differ in their seams and blending (25 to 38 dB on these sets);
// below this they render different pictures (a picture blended into black gives 13 dB).
constexpr double kLeastPsnr = 20.0;
const char* const kChildVariable = "ZEVRA_RENDER_SETS_CHILD";

struct PhotoSet
{
    const char* folder;
    const char* script;
};

const PhotoSet kSets[] = {
    {"pier", "pier.pto"}, {"hill", "hill.pto"}, {"ledge", "ledge.pto"}, {"uttower", "uttower.pto"}};

QString setScript(int set)
{
    return QStringLiteral(SAMPLE_DATA_DIR "/photos/%1/%2")
        .arg(QLatin1String(kSets[set].folder), QLatin1String(kSets[set].script));
}

// The script's window: horizontal field of view and aspect from its "p" line.
bool scriptWindow(const QString& text, double& fov, double& aspect)
{
    const QRegularExpression line(QStringLiteral("^p .*$"), QRegularExpression::MultilineOption);
    const QString p = line.match(text).captured(0);
    auto term = [&p](const char* name, double& value) {
        const QRegularExpression token(QStringLiteral("\\s%1([-+0-9.eE]+)").arg(QLatin1String(name)));
        const QRegularExpressionMatch m = token.match(p);
        bool ok = false;
        if (m.hasMatch())
            value = m.captured(1).toDouble(&ok);
        return ok;
    };
    double w = 0, h = 0;
    if (!term("w", w) || !term("h", h) || !term("v", fov) || w <= 0 || h <= 0 || fov <= 0)
        return false;
    aspect = h / w;
    return true;
}

// The set's script for both sides, written into folder at width W; its height in H, its field
// of view in fov. Empty on failure, with the reason in error.
QString writeScript(int set, int W, const QString& folder, int& H, double& fov, QString& error)
{
    const QString source = setScript(set);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read ") + source;
        return QString();
    }
    QString text = QString::fromUtf8(in.readAll());
    double aspect = 0;
    if (!scriptWindow(text, fov, aspect)) {
        error = QStringLiteral("no window in ") + source;
        return QString();
    }
    H = std::max(1, int(W * aspect + 0.5));
    text.replace(QRegularExpression(QStringLiteral("^p .*$"), QRegularExpression::MultilineOption),
                 QStringLiteral("p f2 w%1 h%2 v%3 k0 E0 R0 n\"TIFF_m c:NONE r:CROP\"").arg(W).arg(H).arg(fov));
    const struct { const char* pattern; const char* value; } neutral[] = {
        {"Eev", "0"}, {"Er", "1"}, {"Eb", "1"}, {"R[a-e]", "0"}, {"Va", "1"}, {"V[b-dxy]", "0"}};
    for (const auto& term : neutral) {
        const QRegularExpression token(
            QStringLiteral("(?<=\\s)(%1)=?[-+0-9.eE]+(?=\\s)").arg(QLatin1String(term.pattern)));
        text.replace(token, QStringLiteral("\\1") + QLatin1String(term.value));
    }
    const QString dir = QFileInfo(source).absolutePath();
    text.replace(QRegularExpression(QStringLiteral("n\"([^\"/]+\\.(jpg|JPG))\"")), QStringLiteral("n\"") + dir
                                                                                    + QStringLiteral("/\\1\""));
    const QString path = QDir(folder).filePath(QStringLiteral("job.pto"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0) {
        error = QStringLiteral("cannot write ") + path;
        return QString();
    }
    return path;
}

struct ChildResult
{
    double seconds = -1;
    double peakMiB = 0;
};

// Runs a program to its end as a child process, through run_measured; its wall time and peak
// resident size (seconds -1 when it fails).
ChildResult runChild(const std::vector<std::string>& command, const std::vector<std::string>& extraEnvironment,
                     const QString& folder)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.push_back("OMP_NUM_THREADS=" + std::to_string(kThreads));
    for (const std::string& e : extraEnvironment)
        environment.push_back(e);
    const std::string peakFile = QDir(folder).filePath(QStringLiteral("peak.txt")).toStdString();
    std::vector<std::string> arguments{RUN_MEASURED_PATH, peakFile};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The children's output goes to a log in the job's folder.
    const std::string log = QDir(folder).filePath(QStringLiteral("log.txt")).toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ChildResult result;
    QFile::remove(QString::fromStdString(peakFile));
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return result;
    const double seconds = clock.nsecsElapsed() / 1e9;
    QFile peak(QString::fromStdString(peakFile));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && peak.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const double kib = peak.readAll().trimmed().toDouble(&ok);
        if (ok && kib > 0) {
            result.seconds = seconds;
            result.peakMiB = kib / 1024.0;
        }
    }
    return result;
}

// An 8-bit RGBA picture read from a TIFF, with its place in the panorama's window.
struct RgbaPicture
{
    int width = 0, height = 0;
    int left = 0, top = 0;
    std::vector<uint8_t> pixels; // width * height * 4
};

// Reads an uncompressed or compressed 8-bit RGB(A) contiguous TIFF; its position tags (inches at
// its resolution, as enblend writes them) give left and top. Empty reason on success.
std::string readRgbaTiff(const QString& path, RgbaPicture& picture)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tif)
        return "cannot open " + path.toStdString();
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, channels = 0, config = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &config);
    std::string reason;
    if (width == 0 || height == 0 || width > 100000 || height > 100000)
        reason = "bad size";
    else if (bits != 8 || (channels != 3 && channels != 4) || config != PLANARCONFIG_CONTIG)
        reason = "not 8-bit contiguous RGB(A)";
    if (reason.empty()) {
        float xPosition = 0, yPosition = 0, xResolution = 0, yResolution = 0;
        if (TIFFGetField(tif, TIFFTAG_XPOSITION, &xPosition) && TIFFGetField(tif, TIFFTAG_YPOSITION, &yPosition)
            && TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xResolution)
            && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yResolution)) {
            picture.left = int(std::lround(double(xPosition) * xResolution));
            picture.top = int(std::lround(double(yPosition) * yResolution));
        }
        picture.width = int(width);
        picture.height = int(height);
        picture.pixels.assign(std::size_t(width) * height * 4, 255);
        std::vector<uint8_t> line(std::size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < height && reason.empty(); ++y) {
            if (line.size() < std::size_t(width) * channels || TIFFReadScanline(tif, line.data(), y) < 0) {
                reason = "cannot read line " + std::to_string(y);
                break;
            }
            uint8_t* d = &picture.pixels[std::size_t(y) * width * 4];
            for (uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c)
                    d[x * 4 + c] = line[x * channels + c];
        }
    }
    TIFFClose(tif);
    return reason.empty() ? reason : path.toStdString() + ": " + reason;
}

// Ours (the whole window) beside enblend's rectangle, where both are opaque.
struct Comparison
{
    double psnr = 0, meanDiff = 0, coverageMatch = 0;
    // The boxes the two pictures cover (alpha above 0), in the window's pixels.
    struct Box
    {
        int left = 0, top = 0, right = 0, bottom = 0;
        void add(int x, int y)
        {
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x + 1);
            bottom = std::max(bottom, y + 1);
        }
        std::string text() const
        {
            return std::to_string(right - left) + "x" + std::to_string(bottom - top) + "+" + std::to_string(left) + "+"
                   + std::to_string(top);
        }
    };
    Box ours, theirs;
};

Comparison compare(const RgbaPicture& ours, const RgbaPicture& theirs)
{
    Comparison result;
    result.ours.left = result.theirs.left = ours.width;
    result.ours.top = result.theirs.top = ours.height;
    double squared = 0, absolute = 0;
    std::size_t both = 0, either = 0, samples = 0;
    for (int y = 0; y < ours.height; ++y)
        for (int x = 0; x < ours.width; ++x) {
            const uint8_t* a = &ours.pixels[(std::size_t(y) * ours.width + x) * 4];
            const int tx = x - theirs.left, ty = y - theirs.top;
            const uint8_t* b = tx >= 0 && ty >= 0 && tx < theirs.width && ty < theirs.height
                                   ? &theirs.pixels[(std::size_t(ty) * theirs.width + tx) * 4]
                                   : nullptr;
            const bool inOurs = a[3] > 0, inTheirs = b && b[3] > 0;
            if (inOurs)
                result.ours.add(x, y);
            if (inTheirs)
                result.theirs.add(x, y);
            either += inOurs || inTheirs;
            both += inOurs && inTheirs;
            if (a[3] == 255 && b && b[3] == 255)
                for (int c = 0; c < 3; ++c) {
                    const double d = double(a[c]) - double(b[c]);
                    squared += d * d;
                    absolute += std::fabs(d);
                    ++samples;
                }
        }
    result.coverageMatch = either ? double(both) / double(either) : 0.0;
    if (samples) {
        result.meanDiff = absolute / double(samples);
        const double mse = squared / double(samples);
        result.psnr = mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
    }
    return result;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// The process's resident size now, in MiB (0 when it cannot be read).
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The child's side: renders the script named by the child variable ("script|W|H|fov|folder")
// on kThreads threads and writes the seam stage's and the whole render's milliseconds to
// times.txt in the folder. Skipped when this program is not running as a child.
void BM_RenderPhotoSetChild(benchmark::State& state)
{
    const QString spec = qEnvironmentVariable(kChildVariable);
    if (spec.isEmpty()) {
        state.SkipWithError("runs only as the child process of BM_RenderPhotoSetBesidePeers");
        return;
    }
    const QStringList parts = spec.split(QLatin1Char('|'));
    if (parts.size() != 5) {
        state.SkipWithError("bad child variable");
        std::exit(2);
    }
    const QString script = parts[0];
    const int W = parts[1].toInt(), H = parts[2].toInt();
    const double fov = parts[3].toDouble();
    const QString folder = parts[4];
    const double startMiB = residentMiB();
    parallelThreads = kThreads;
    initImageIO(nullptr);
    int code = 0;
    for (auto _ : state) {
        QTemporaryDir swap(QDir(folder).filePath(QStringLiteral("swap-XXXXXX")));
        ZTempFolderManager::instance()->setRoots({swap.path()});
        PanoDef pano(0);
        pier::RecordList records;
        QString error;
        pier::setPeerWindow(pano, W, H, fov);
        if (!pier::appendScript(script, pano, records, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            code = 3;
            break;
        }
        BlendedLayer layer;
        for (int i = 0; i < pano.pictures.size(); ++i)
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
        pano.layers = {layer};
        pano.colors.resize(pano.pictures.size());
        pier::setTiffRender(pano, folder, 1);
        pano.renderFilenameTpl = QStringLiteral("ours");
        RenderFinalZic renderer(true);
        QString message;
        QObject::connect(renderer.messageConnector(), &ZMessageConnector::errorMessage,
                         [&message](const QString& text) { message = text; });
        QElapsedTimer clock;
        clock.start();
        const int result = renderer.render(&pano);
        const qint64 total = clock.elapsed();
        pano.pictures.clear();
        const ZPoolMemManager& pool = *ZPoolMemManager::instance();
        const double poolMiB = double(pool.usedBlockCount()) * double(pool.blockSize()) / 1048576.0;
        if (result != 0) {
            std::fprintf(stderr, "render failed: %s\n", qPrintable(message));
            code = 4;
            break;
        }
        QFile times(QDir(folder).filePath(QStringLiteral("times.txt")));
        if (times.open(QIODevice::WriteOnly))
            times.write(QByteArray::number(pano.benchmark[PanoDef::RenderCutting]) + ' ' + QByteArray::number(total) + ' '
                        + QByteArray::number(startMiB) + ' ' + QByteArray::number(poolMiB) + ' '
                        + QByteArray::number(pano.benchmark[PanoDef::RenderWarping]) + ' '
                        + QByteArray::number(pano.benchmark[PanoDef::RenderBlending]) + ' '
                        + QByteArray::number(pano.benchmark[PanoDef::RenderSaving]));
    }
    exitImageIO();
    // The child's exit status is the parent's verdict.
    std::fflush(nullptr);
    std::_Exit(code);
}
BENCHMARK(BM_RenderPhotoSetChild)->Iterations(1);

void BM_RenderPhotoSetBesidePeers(benchmark::State& state)
{
    const int set = int(state.range(0));
    const int W = int(state.range(1));
    state.SetLabel(kSets[set].folder);
    if (!QFileInfo::exists(setScript(set))) {
        state.SkipWithError("photo set not available");
        return;
    }
    const QString nona = QStandardPaths::findExecutable(QStringLiteral("nona"));
    const QString enblend = QStandardPaths::findExecutable(QStringLiteral("enblend"));
    if (nona.isEmpty() || enblend.isEmpty()) {
        state.SkipWithError("nona or enblend is not installed (hugin-tools, enblend)");
        return;
    }
    const int runs = std::max(1, qEnvironmentVariableIntValue("ZEVRA_BENCH_RUNS") > 0
                                     ? qEnvironmentVariableIntValue("ZEVRA_BENCH_RUNS")
                                     : 3);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const QString folder = dir.path();
    int H = 0;
    double fov = 0;
    QString error;
    const QString script = writeScript(set, W, folder, H, fov, error);
    if (script.isEmpty()) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    const std::string self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toStdString();
    const std::string childSpec = std::string(kChildVariable) + "="
                                  + QStringLiteral("%1|%2|%3|%4|%5").arg(script).arg(W).arg(H).arg(fov).arg(folder).toStdString();
    // Our child keeps the program's own stores (the analytics database) in the job's folder: in
    // the user's data folder it would wait on the locks of every other program of ours running.
    const std::string dataHome = "XDG_DATA_HOME=" + QDir(folder).filePath(QStringLiteral("data")).toStdString();
    const std::string prefix = QDir(folder).filePath(QStringLiteral("nona")).toStdString();
    const std::string blended = QDir(folder).filePath(QStringLiteral("enblend.tif")).toStdString();

    // nona writes one TIFF for each picture of the script.
    int pictures = 0;
    QFile written(script);
    if (written.open(QIODevice::ReadOnly))
        for (const QByteArray& line : written.readAll().split('\n'))
            pictures += line.startsWith("i ");
    const QDir outputs(folder);
    const QString oursPath = outputs.filePath(QStringLiteral("ours.tif"));
    const QString blendedPath = QString::fromStdString(blended);

    std::vector<double> ours, peers, oursMiB, peersMiB, shares, startMiB, poolMiB;
    std::vector<double> renderSeconds, launchSeconds, warpSeconds, seamSeconds, blendSeconds, saveSeconds;
    std::string refusal;
    auto runOurs = [&]() {
        QFile::remove(oursPath);
        const ChildResult r = runChild({self, "--benchmark_filter=^BM_RenderPhotoSetChild/"}, {childSpec, dataHome},
                                       folder);
        if (r.seconds < 0) {
            refusal = "our render failed";
            return false;
        }
        QFile times(outputs.filePath(QStringLiteral("times.txt")));
        if (times.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> t = times.readAll().split(' ');
            if (t.size() == 7 && t[1].toDouble() > 0) {
                shares.push_back(t[0].toDouble() / t[1].toDouble());
                startMiB.push_back(t[2].toDouble());
                poolMiB.push_back(t[3].toDouble());
                renderSeconds.push_back(t[1].toDouble() / 1000.0);
                launchSeconds.push_back(r.seconds - t[1].toDouble() / 1000.0);
                warpSeconds.push_back(t[4].toDouble() / 1000.0);
                seamSeconds.push_back(t[0].toDouble() / 1000.0);
                blendSeconds.push_back(t[5].toDouble() / 1000.0);
                saveSeconds.push_back(t[6].toDouble() / 1000.0);
            }
        }
        ours.push_back(r.seconds);
        oursMiB.push_back(r.peakMiB);
        return true;
    };
    auto runPeers = [&]() {
        for (const QString& name : outputs.entryList({QStringLiteral("nona*.tif"), QStringLiteral("enblend*.tif")},
                                                     QDir::Files))
            QFile::remove(outputs.filePath(name));
        const ChildResult a = runChild({nona.toStdString(), "-o", prefix, script.toStdString()}, {}, folder);
        if (a.seconds < 0) {
            refusal = "nona failed";
            return false;
        }
        const QStringList warped = outputs.entryList({QStringLiteral("nona*.tif")}, QDir::Files, QDir::Name);
        if (warped.size() != pictures) {
            refusal = "nona wrote " + std::to_string(warped.size()) + " TIFFs for " + std::to_string(pictures)
                      + " pictures";
            return false;
        }
        // enblend's graph-cut seams blend the pier's middle picture into black at 8000 px: its
        // nearest-feature seams (its fastest) render every set.
        std::vector<std::string> args{enblend.toStdString(), "--compression=NONE", "--no-optimize",
                                      "--primary-seam-generator=nearest-feature-transform", "-o", blended};
        for (const QString& name : warped)
            args.push_back(outputs.filePath(name).toStdString());
        const ChildResult b = runChild(args, {}, folder);
        if (b.seconds < 0) {
            refusal = "enblend failed";
            return false;
        }
        peers.push_back(a.seconds + b.seconds);
        peersMiB.push_back(std::max(a.peakMiB, b.peakMiB));
        return true;
    };
    // Both outputs are there and of the expected size; their comparison in compared.
    Comparison compared;
    auto checkOutputs = [&]() {
        RgbaPicture mine, theirs;
        refusal = readRgbaTiff(oursPath, mine);
        if (refusal.empty())
            refusal = readRgbaTiff(blendedPath, theirs);
        if (!refusal.empty())
            return false;
        if (mine.width != W || mine.height != H) {
            refusal = "our panorama is " + std::to_string(mine.width) + "x" + std::to_string(mine.height) + ", not "
                      + std::to_string(W) + "x" + std::to_string(H);
            return false;
        }
        if (theirs.left < 0 || theirs.top < 0 || theirs.left + theirs.width > W || theirs.top + theirs.height > H) {
            refusal = "enblend's rectangle " + std::to_string(theirs.width) + "x" + std::to_string(theirs.height)
                      + "+" + std::to_string(theirs.left) + "+" + std::to_string(theirs.top) + " is outside the window";
            return false;
        }
        compared = compare(mine, theirs);
        // The covered boxes agree to 1 % of the window's width (the sides round the pictures'
        // edges differently), and the pictures where both are opaque look alike.
        const Comparison::Box& a = compared.ours;
        const Comparison::Box& b = compared.theirs;
        const int slack = std::max(2, W / 100);
        if (std::abs(a.left - b.left) > slack || std::abs(a.top - b.top) > slack || std::abs(a.right - b.right) > slack
            || std::abs(a.bottom - b.bottom) > slack) {
            refusal = "our panorama covers " + a.text() + ", enblend's " + b.text();
            return false;
        }
        if (compared.psnr < kLeastPsnr) {
            refusal = "the panoramas differ: PSNR " + std::to_string(compared.psnr) + " dB";
            return false;
        }
        return true;
    };
    auto failure = [&]() {
        QFile log(outputs.filePath(QStringLiteral("log.txt")));
        const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readAll().right(400) : QByteArray();
        state.SkipWithError((refusal + ": " + text.toStdString()).c_str());
    };
    for (auto _ : state) {
        for (int run = 0; run < runs; ++run) {
            // The sides alternate which one goes first.
            const bool oursFirst = run % 2 == 0;
            if (oursFirst && !runOurs())
                return failure();
            if (!runPeers())
                return failure();
            if (!oursFirst && !runOurs())
                return failure();
            if (!checkOutputs())
                return failure();
        }
        state.SetIterationTime(median(ours));
    }
    const double t = median(ours), p = median(peers), m = median(oursMiB), q = median(peersMiB);
    state.counters["runs"] = runs;
    state.counters["ours_s"] = t;
    state.counters["peers_s"] = p;
    state.counters["time_ratio"] = p > 0 ? t / p : 0.0;
    state.counters["ours_MiB"] = m;
    state.counters["peers_MiB"] = q;
    state.counters["rss_ratio"] = q > 0 ? m / q : 0.0;
    state.counters["ours_start_MiB"] = median(startMiB);
    state.counters["ours_pool_MiB"] = median(poolMiB);
    state.counters["seams_share"] = median(shares);
    state.counters["ours_render_s"] = median(renderSeconds);
    state.counters["ours_launch_s"] = median(launchSeconds);
    state.counters["ours_warp_s"] = median(warpSeconds);
    state.counters["ours_seams_s"] = median(seamSeconds);
    state.counters["ours_blend_s"] = median(blendSeconds);
    state.counters["ours_save_s"] = median(saveSeconds);
    state.counters["psnr_dB"] = compared.psnr;
    state.counters["mean_diff"] = compared.meanDiff;
    state.counters["coverage_match"] = compared.coverageMatch;
    state.counters["load"] = loadAverage();
}
BENCHMARK(BM_RenderPhotoSetBesidePeers)
    ->ArgsProduct({{0, 1, 2, 3}, {4000, 8000}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
