// The command runner's folder search (Cmd::FindPictures: the breadth-first folder walk, every
// picture record read with its information, the time split and the stacks) over 5,000 EXIF
// JPEGs in 50 folders, beside exiftool reading the same tags of the same tree ("exiftool -r").
// The counter "vs_exiftool" is our time over exiftool's.

#include "commands/Cmd.h"
#include "commands/CmdDef.h"
#include "KernelDatas.h"
#include "ZImageLibrary.h"
#include "records/ImageDef.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

constexpr int kFolders = 50;
constexpr int kPerFolder = 100;

struct Tree
{
    // One picture is encoded and tagged, then copied 5,000 times, so exiftool starts only once
    // during the set-up and the files have the same content.
    Tree()
    {
        initImageIO(nullptr);
        const QString first = dir.filePath(QStringLiteral("first.jpg"));
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(qRgb(110, 130, 150));
        image.save(first, "JPG");
        QProcess p;
        // With -n the orientation is written as the number 1, and -overwrite_original leaves no
        // backup file beside the picture.
        p.start(QStringLiteral("exiftool"),
                {"-q", "-overwrite_original", "-Make=Vexan", "-Model=VX One", "-FocalLength=4.5",
                 "-FocalLengthIn35mmFormat=28", "-DateTimeOriginal=2020:05:01 10:00:00", "-Orientation=1", "-n", first});
        // Waits without a time limit, since the copies below must be made from the finished,
        // tagged file.
        p.waitForFinished(-1);
        for (int f = 0; f < kFolders; ++f) {
            // Ten folders share each parent: f = 37 becomes shots/f3/37. The search therefore has
            // to descend two levels below the root.
            const QString folder = dir.filePath(QStringLiteral("shots/f%1/%2").arg(f / 10).arg(f));
            QDir().mkpath(folder);
            for (int k = 0; k < kPerFolder; ++k) {
                const QString path = folder + QStringLiteral("/IMG_%1.jpg").arg(k, 4, 10, QChar('0'));
                QFile::copy(first, path);
                paths.append(path);
            }
        }
        // The root is the subfolder, which keeps first.jpg, lying one level above, out of both
        // searches.
        root = dir.filePath(QStringLiteral("shots"));
    }
    ~Tree() { exitImageIO(); }

    void release() const
    {
        for (const QString& path : paths)
            ImageDef::ReleasePath(path);
    }

    QTemporaryDir dir;
    QString root;
    QStringList paths;
};

const Tree& tree()
{
    // Built at the first call and shared by later ones; its destructor, which shuts the image
    // library down and removes the temporary folder, runs at program exit.
    static const Tree t;
    return t;
}

double exiftoolSeconds(const QString& root)
{
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("exiftool"), {"-r", "-q", "-q", "-fast", "-Make", "-Model", "-LensID", "-FocalLength",
                                         "-FocalLengthIn35mmFormat", "-DateTimeOriginal", "-Orientation",
                                         "-ImageWidth", "-ImageHeight", root});
    p.waitForFinished(-1);
    return double(timer.nsecsElapsed()) * 1e-9;
}

void BM_FindPictures(benchmark::State& state)
{
    const Tree& t = tree();
    globalKernelDatas().stackCreationMode = 0;
    int groups = 0;
    double ours = 0.0;
    for (auto _ : state) {
        CmdDef def;
        def.SetInputFolder(t.root);
        def.recursive = true;
        Cmd cmd(&def);
        QVector<GroupDef*> made;
        // The clock starts after the command has been set up and is read before the groups are
        // deleted and the paths released, so only the search counts.
        QElapsedTimer timer;
        timer.start();
        cmd.FindPictures(made);
        const double seconds = double(timer.nsecsElapsed()) * 1e-9;
        state.SetIterationTime(seconds);
        ours += seconds;
        groups = made.size();
        // The groups that FindPictures puts in the list are deleted here, in each pass, before the
        // paths of their pictures are released.
        qDeleteAll(made);
        t.release();
    }
    ours /= double(state.iterations());
    const double theirs = exiftoolSeconds(t.root);
    state.counters["groups"] = groups;
    state.counters["exiftool_s"] = theirs;
    state.counters["vs_exiftool"] = theirs > 0.0 ? ours / theirs : 0.0;
    // Items are pictures: three iterations over 5,000 files make 15,000.
    state.SetItemsProcessed(int64_t(state.iterations()) * t.paths.size());
}
// Manual time makes the benchmark report the seconds given to SetIterationTime instead of the
// whole loop body.
BENCHMARK(BM_FindPictures)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
