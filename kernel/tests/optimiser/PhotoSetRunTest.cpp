// The optimisation run on the sample photograph sets after our own detection: the pier's
// cameras against those of its script, and each set's panorama RMS against Hugin's
// autooptimiser -a started from the same cameras on the same control points.
//
// The pier's script holds its field of view at 50 degrees (the same value for all three sets of
// that camera, shot at 18.6, 9.9 and 6.2 mm, so not a measured value) and fits its distortion to
// that focal length. Three narrow pictures hardly fix a focal length (on the script's own points
// a free focal length moves to about 735 px from the script's 554 px and fits better), and the
// relative rotations scale with it, so the pier is compared with the script's lens given and held.

#include "kernel/tests/optimiser/DetectedPhotoSet.h"
#include "kernel/tests/PierProject.h"

#include "document/PanoToolsReader.h"
#include "optimiser/OptimizePanorama.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

struct DetectedSet
{
    pier::RecordList records;
    std::unique_ptr<PanoDef> pano;
    QString error;

    DetectedSet() = default;
    DetectedSet(const DetectedSet&) = delete;
    DetectedSet& operator=(const DetectedSet&) = delete;
    ~DetectedSet()
    {
        // The records belong to the list above.
        if (pano)
            pano->pictures.clear();
    }
};

std::map<std::string, std::unique_ptr<DetectedSet>>& detectedSets()
{
    static std::map<std::string, std::unique_ptr<DetectedSet>> sets;
    return sets;
}

// The sets' picture records go back to the image library while it is still there: at the end of
// the test run, not when static objects are destroyed after main (when one process runs the whole
// program, the library's state may be gone by then).
class DetectedSetsRelease : public ::testing::Environment
{
public:
    void TearDown() override { detectedSets().clear(); }
};
::testing::Environment* const detectedSetsRelease = ::testing::AddGlobalTestEnvironment(new DetectedSetsRelease);

// One detection per set for the whole test program: the panorama the detection found over all
// pictures of samples/photos/<name>, with its links and initial matches.
const DetectedSet& detectedSet(const char* name)
{
    auto& sets = detectedSets();
    auto found = sets.find(name);
    if (found != sets.end())
        return *found->second;
    auto set = std::make_unique<DetectedSet>();
    set->error = photoset::detect(QStringLiteral(SAMPLE_DATA_DIR "/photos/") + QLatin1String(name), set->records,
                                  set->pano);
    return *sets.emplace(name, std::move(set)).first->second;
}

using photoset::PanoCopy;
using photoset::positioningAndFinal;

double run(PanoDef& pano, const OptimOptions& options)
{
    OptimizePanorama o(&pano);
    o.setOptions(options);
    return o.OptimiseFinal();
}

// The cameras of a script's image lines for the panorama's pictures.
bool scriptCameras(const QString& path, const PanoDef& pano, QVector<Camera>& cams, PanoToolsReader& reader)
{
    if (!reader.Read(path) || reader.imageParams.size() != pano.pictures.size())
        return false;
    cams.clear();
    for (int i = 0; i < pano.pictures.size(); ++i) {
        QString unsupported;
        const ImageDef* p = pano.pictures[i].data();
        cams.append(cameraOfScriptLine(reader.imageParams[i], p->width, p->height, unsupported));
        cams.back().updateFullResolution();
        if (!unsupported.isEmpty())
            return false;
    }
    return true;
}

} // namespace

// Given the script's lens (its focal length and distortion, held as the script holds its field
// of view), the run reproduces the script's cameras: from the script's own points, and from the
// points of our detection, whose outliers (about a third of them 3 to 13 px off) it has to ride
// out with its robust loss.
TEST(PhotoSetRun, PierWithTheScriptLensGivesTheScriptCameras)
{
    const DetectedSet& set = detectedSet("pier");
    ASSERT_TRUE(set.error.isEmpty()) << set.error.toStdString();
    PanoToolsReader reader;
    QVector<Camera> script;
    ASSERT_TRUE(scriptCameras(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR)), *set.pano, script, reader));

    struct Case
    {
        const char* points;
        bool scriptPoints;
        double toleranceDeg;
    } cases[] = {
        {"the script's", true, 0.1},
        {"the detection's", false, 0.5},
    };
    for (const Case& c : cases) {
        PanoCopy pano(*set.pano);
        if (c.scriptPoints) {
            pano->initialMatches.reset();
            pano->linkPointCounts.clear();
            pano->links.clear();
            for (const PanoToolsPair* pair : reader.linkedPairs) {
                PanoLink mirror;
                mirror.append(pair->link, true);
                pano->links.insert(pair->first, pair->second, pair->link);
                pano->links.insert(pair->second, pair->first, mirror);
                pano->linkPointCounts.insert(pair->first, pair->second, pair->link.pointCount());
                pano->linkPointCounts.insert(pair->second, pair->first, pair->link.pointCount());
            }
        }
        for (Camera& cam : pano->cameras) {
            cam.f = script[0].f;
            cam.k1 = script[0].k1;
            cam.updateFullResolution();
        }
        OptimOptions options = positioningAndFinal();
        options.FocalHandling = -2;
        run(*pano.pano, options);
        EXPECT_LT(photoset::largestRelativeAngle(pano->cameras, script), c.toleranceDeg) << "from " << c.points << " points";
        EXPECT_DOUBLE_EQ(pano->cameras[1].f, script[0].f);
    }
}

// Each set's panorama RMS (the robust pair RMS the run stores) is at or below that of Hugin's
// autooptimiser -a, which starts from the detected cameras on the points the run ends with
// (the run replaces the detected links by a selection of the initial matches) and is scored by
// the same RMS stage.
TEST(PhotoSetRun, PanoramaRmsAtOrBelowHugin)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("autooptimiser"));
    ASSERT_FALSE(tool.isEmpty()) << "autooptimiser (hugin-tools, scripts/install-deps.sh) is not installed";
    for (const char* name : {"pier", "hill", "ledge", "uttower"}) {
        SCOPED_TRACE(name);
        const DetectedSet& set = detectedSet(name);
        ASSERT_TRUE(set.error.isEmpty()) << set.error.toStdString();

        PanoCopy ours(*set.pano);
        const double ourRms = run(*ours.pano, positioningAndFinal());
        ASSERT_GT(ourRms, 0.0);
        EXPECT_DOUBLE_EQ(ourRms, ours->rms);

        PanoCopy start(*set.pano);
        start->initialMatches.reset();
        start->linkPointCounts = ours->linkPointCounts;
        start->links = ours->links;
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString in = dir.filePath(QStringLiteral("start.pto"));
        const QString out = dir.filePath(QStringLiteral("end.pto"));
        ASSERT_TRUE(start->ExportPanoTools(in));
        QProcess hugin;
        hugin.setProcessChannelMode(QProcess::MergedChannels);
        hugin.start(tool, {QStringLiteral("-a"), QStringLiteral("-o"), out, in});
        ASSERT_TRUE(hugin.waitForFinished(-1));
        ASSERT_EQ(hugin.exitCode(), 0) << hugin.readAll().toStdString();
        PanoToolsReader reader;
        QVector<Camera> theirs;
        ASSERT_TRUE(scriptCameras(out, *start.pano, theirs, reader));

        start->cameras = theirs;
        OptimOptions scoreOnly;
        scoreOnly.rmsOnly = true;
        const double theirRms = run(*start.pano, scoreOnly);
        EXPECT_LE(ourRms, theirRms);
    }
}
