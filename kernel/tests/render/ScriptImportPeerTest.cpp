// PanoTools scripts imported by the panorama finder (cameras from the script's image lines)
// render every picture as Hugin's remapper does (nona -m TIFF -i N): the pier script that comes
// with the photographs, and scripts Hugin makes for the other bundled sets (pto_gen, cpfind,
// cpclean, autooptimiser -a -l -s). Skipped when the Hugin programs are not on PATH.

#include "render/RenderFinalZic.h"

#include "commands/GroupDef.h"
#include "detection/FindPanorama.h"
#include "document/PanoDef.h"
#include "document/PanoToolsReader.h"
#include "records/StackDef.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/render/RenderProjectFixture.h"
#include "kernel/tests/render/WarperTestSupport.h"
#include "cached/ZImageCached.h"
#include "ZImage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>

using namespace warpertest;

namespace {

// Runs a program to its end and puts standard output and standard error, merged, into log. Returns
// the exit code, or -1 when the program does not start or crashes. When it does not start, log
// keeps its earlier content.
int run(const QString& program, const QStringList& args, const QString& folder, QString& log)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStandardPaths::findExecutable(program), args);
    // The -1 switches off Qt's default limit of 30 seconds, which a control point search on large
    // photographs could exceed.
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return -1;
    log = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class ScriptImportPeerTest : public RenderProjectFixture
{
protected:
    // The script of a set: the bundled one, or one Hugin makes from the photographs.
    QString scriptOf(const QString& set, QString& why)
    {
        const QDir photos(QStringLiteral(SAMPLE_DATA_DIR "/photos/") + set);
        if (set == QLatin1String("pier"))
            return photos.filePath(QStringLiteral("pier.pto"));
        // Each set gets its own folder, because the steps below use the same names a.pto to d.pto
        // for each set.
        const QString folder = dir.filePath(set);
        QDir().mkpath(folder);
        QStringList files;
        // Sorting by name fixes the picture order that pto_gen writes. The names carry the folder
        // of the photographs because the programs run in another folder.
        for (const QString& f : photos.entryList({QStringLiteral("*.JPG"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
            files << photos.filePath(f);
        QString log;
        // The order matters: each step reads the script that the step before it wrote, from a.pto
        // through b.pto and c.pto to d.pto.
        const QStringList steps[] = {
            QStringList{QStringLiteral("pto_gen"), QStringLiteral("-o"), QStringLiteral("a.pto")} + files,
            {QStringLiteral("cpfind"), QStringLiteral("--multirow"), QStringLiteral("-o"), QStringLiteral("b.pto"), QStringLiteral("a.pto")},
            {QStringLiteral("cpclean"), QStringLiteral("-o"), QStringLiteral("c.pto"), QStringLiteral("b.pto")},
            {QStringLiteral("autooptimiser"), QStringLiteral("-a"), QStringLiteral("-l"), QStringLiteral("-s"), QStringLiteral("-o"),
             QStringLiteral("d.pto"), QStringLiteral("c.pto")}};
        // The first failing step ends the chain. The caller recognises the failure by the empty
        // string and prints why, which holds the program name and its output.
        for (const QStringList& step : steps)
            if (run(step[0], step.mid(1), folder, log) != 0) {
                why = step[0] + QStringLiteral(": ") + log;
                return QString();
            }
        return QDir(folder).filePath(QStringLiteral("d.pto"));
    }

    // The script for the peer: a full-sphere W x H window, spline-36 sampling, neutral
    // photometric terms (the renderer applies none here), absolute picture names.
    QString peerScript(const QString& script, const PanoToolsReader& reader, int W, int H)
    {
        QFile in(script);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(in.readAll());
        // MultilineOption makes ^ and $ match at each line, so just the p line is replaced. In it
        // f2 is the equirectangular projection and v360 the horizontal field of view, the same
        // angle renderOne passes to setPeerWindow.
        text.replace(QRegularExpression(QStringLiteral("^p .*$"), QRegularExpression::MultilineOption),
                     QStringLiteral("p f2 w%1 h%2 v360 k0 E0 R0 n\"TIFF\"").arg(W).arg(H));
        text.replace(QRegularExpression(QStringLiteral("^m .*$"), QRegularExpression::MultilineOption), QStringLiteral("m i2"));
        // Multipliers and the constant vignetting term Va become 1, exponents and the remaining
        // polynomial terms 0, so that brightness passes through unchanged.
        const struct { const char* pattern; const char* value; } neutral[] = {
            {"Eev", "0"}, {"Er", "1"}, {"Eb", "1"}, {"R[a-e]", "0"}, {"Va", "1"}, {"V[b-dxy]", "0"}};
        for (const auto& term : neutral) {
            // The blanks around a term are only looked at, not consumed, so neighbouring terms can
            // both match. The optional = also catches terms linked to another image: "Eev12.5"
            // becomes "Eev0" and "Ra=0" becomes "Ra0".
            const QRegularExpression token(QStringLiteral("(?<=\\s)(%1)=?[-+0-9.eE]+(?=\\s)").arg(QLatin1String(term.pattern)));
            // The pattern has a single group, so Qt reads "\10" as group 1 followed by the digit
            // 0, not as group 10.
            text.replace(token, QStringLiteral("\\1") + QLatin1String(term.value));
        }
        QStringList lines = text.split(QLatin1Char('\n'));
        int image = 0;
        // The n-th image line gets the n-th file of the reader, so both must be in the same order.
        // The index advances on image lines alone, and the size test keeps it in range.
        for (QString& line : lines)
            if (line.startsWith(QLatin1String("i ")) && image < reader.imageFiles.size())
                line.replace(QRegularExpression(QStringLiteral("n\"[^\"]*\"")),
                             QStringLiteral("n\"%1\"").arg(reader.imageFiles[image++].filePath));
        const QString path = dir.filePath(QStringLiteral("peer.pto"));
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(lines.join(QLatin1Char('\n')).toUtf8());
        // Leaving the function destroys out, which flushes and closes the file before nona opens
        // it.
        return path;
    }

    // Our render of one picture with its camera on the W x H full-sphere window.
    ZImage renderOne(ImageDef* picture, const Camera& camera, int W, int H)
    {
        // The three lists must stay in step, one entry each for the same picture. The panorama
        // holds a bare pointer here; the record itself is owned by records in the fixture.
        pano.pictures = {picture};
        pano.cameras = {camera};
        pano.colors.resize(1);
        BlendedLayer layer;
        layer.images = {LayerImageEntry(0, 1, 1, 1)};
        pano.layers = {layer};
        pano.projectFilename = dir.filePath(QStringLiteral("project.pano"));
        pano.renderFolderTpl = dir.path();
        pano.renderFilenameTpl = QStringLiteral("render");
        pano.cutting = 0;
        pano.blendMode = 0;
        pano.interpolation = 5;
        pier::setPeerWindow(pano, W, H, 360.0);
        RenderFinalZic renderer(false);
        ZImageCached output;
        const int result = renderer.render(&pano, &output);
        EXPECT_EQ(result, 0);
        // A failed render has already been reported by the check above, and the caller then gets a
        // default-constructed image.
        return result == 0 ? readCached(output) : ZImage();
    }
};

} // namespace

// Each set is imported once, then its pictures are rendered one at a time by both programs and
// compared in two ways: colour where both are opaque, and the count of pixels that just one of
// them covers.
TEST_F(ScriptImportPeerTest, ImportedScriptsRenderEveryPictureLikeNona)
{
    // The bundled pier script needs nona alone, but a missing program of the five skips the whole
    // test.
    for (const char* program : {"nona", "pto_gen", "cpfind", "cpclean", "autooptimiser"})
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            GTEST_SKIP() << program << " is not on PATH";
    for (const char* set : {"pier", "hill", "ledge", "uttower"}) {
        QString why;
        const QString script = scriptOf(QLatin1String(set), why);
        ASSERT_FALSE(script.isEmpty()) << set << ": " << why.toStdString();
        PanoToolsReader reader;
        ASSERT_TRUE(reader.Read(script)) << set;
        GroupDef group;
        group.datas.inputKind = 2;
        group.panoToolsProject = script;
        std::vector<ImageDef*> pictures;
        // Pictures are collected in the reader's order, so one index n selects the picture, its
        // imported camera and the image that nona -i renders.
        for (const PanoToolsImageFile& f : reader.imageFiles) {
            ImageDef* record = nullptr;
            ASSERT_TRUE(ImageDef::fromPath(f.filePath, record, false) && record) << f.filePath.toStdString();
            // Ownership passes to records straight away, so the record is released in TearDown
            // even when a later assertion leaves the test.
            records.emplace_back(record);
            pictures.push_back(record);
            group.stacks << new StackDef(record);
        }
        FindPanorama finder(&group);
        std::vector<PanoDef*> result = finder.importPanoTools();
        ASSERT_EQ(result.size(), 1u) << set;
        // The finder hands back a bare pointer; holding it here frees the panorama at the end of
        // each set.
        std::unique_ptr<PanoDef> imported(result[0]);
        // About one output pixel per picture pixel at the first picture's centre.
        const double perDegree = imported->cameras[0].f * M_PI / 180.0;
        // Halving, rounding and doubling keeps W even, so that H is exactly half of it. With f =
        // 500 the scale is 8.727 pixels per degree, 360 degrees need 3141.6 pixels, and W = 3142,
        // H = 1571. From f of about 637 on, the limit of 4000 applies.
        const int W = std::min(4000, int(std::lround(360.0 * perDegree / 2)) * 2), H = W / 2;
        const QString peer = peerScript(script, reader, W, H);
        for (int n = 0; n < int(pictures.size()); ++n) {
            const ZImage ours = renderOne(pictures[std::size_t(n)], imported->cameras[n], W, H);
            QString log;
            const QString base = dir.filePath(QStringLiteral("peer%1").arg(n));
            ASSERT_EQ(run(QStringLiteral("nona"), {QStringLiteral("-m"), QStringLiteral("TIFF"), QStringLiteral("-i"),
                                                   QString::number(n), QStringLiteral("-o"), base, peer},
                          dir.path(), log),
                      0)
                << log.toStdString();
            ZImage theirs;
            theirs.readCache(base + QStringLiteral(".tif"), false);
            ASSERT_EQ(ours.width(), theirs.width());
            ASSERT_EQ(ours.height(), theirs.height());
            qint64 both = 0, onlyOurs = 0, onlyTheirs = 0;
            double squares = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const uint8_t* p = pixel<uint8_t>(ours, x, y);
                    const uint8_t* q = pixel<uint8_t>(theirs, x, y);
                    // Coverage is decided at half opacity, so a soft edge pixel counts as either
                    // inside or outside.
                    const bool a = p[3] > 127, b = q[3] > 127;
                    if (a && b) {
                        ++both;
                        for (int c = 0; c < 3; ++c)
                            squares += double(int(p[c]) - int(q[c])) * double(int(p[c]) - int(q[c]));
                    } else if (a) {
                        ++onlyOurs;
                    } else if (b) {
                        ++onlyTheirs;
                    }
                }
            ASSERT_GT(both, 0) << set << " " << n;
            // This is 255 squared over the mean square error, with three channels per common
            // pixel. The lower bound on squares avoids a division by zero for identical pictures.
            const double psnr = 10.0 * std::log10(255.0 * 255.0 * 3.0 * double(both) / std::max(squares, 1e-9));
            // 40 dB corresponds to a root mean square difference of 2.55 levels out of 255.
            EXPECT_GE(psnr, 40.0) << set << " picture " << n;
            // No coverage lost (the corners of wide pictures included): the outlines differ by
            // less than a rim of a pixel (about 2 sqrt(area) for half of the outline); a lost
            // corner would be a large share of the picture.
            const double rim = std::sqrt(double(both));
            // With 1,000,000 common pixels rim is 1000: our render may miss up to 1000 pixels that
            // nona covers, but may add up to 2000 of its own.
            EXPECT_LE(double(onlyTheirs), rim) << set << " picture " << n << ", " << both << " common";
            EXPECT_LE(double(onlyOurs), 2 * rim) << set << " picture " << n << ", " << both << " common";
        }
    }
}
