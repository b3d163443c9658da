#pragma once
// The still-panorama finder of one picture group, one object per group serving every detection
// of it. Its feature stage (siftExtraction) detects the keypoints of every picture at a reduced
// size (optionally on a re-projected detection view), then matches them within every template
// group with one k-d tree per group, leaving candidate control points per ordered picture pair
// in `links` and their numbers in `matchCounts`. Pair validation (pairsValidation) then keeps
// the best-matched neighbours of every picture, checks each remaining pair geometrically and
// leaves one thinned, symmetric link per validated pair i < j.
//
// detectPanoramas runs the whole detection of the group (ordering, automatic settings,
// templating, RAW decoding, the feature stage, validation, the independent panoramas, one new
// panorama definition per panorama and the report file "outputs.log"); importPanoTools makes
// the panorama of a PanoTools project instead.

#include "detection/FindAlgorithms.h"
#include "document/PanoLink.h"
#include "FeaturePoint.h"
#include "SpinLockedHash.h"
#include "camera/Camera.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class GroupDef;
class ImageDef;
class PanoDef;
class PoolMemoryManager;
struct PanoToolsPair;
class ZFeatureMatcher;
class ZImage;

class FindPanorama : public QObject, public FindAlgorithms
{
    Q_OBJECT
public:
    // A group of pictures expected to link with each other (made by the templating step).
    struct TemplateGroup
    {
        int mode = 0;
        QList<int> pictures;
    };

    // The kept keypoints of one picture: the records back to back in one block, their
    // descriptors in a second; points[k] is &records[k]. Coordinates are in pixels of the
    // reduced picture.
    struct PictureKeypoints
    {
        std::vector<FeaturePoint> records;
        std::vector<uint8_t> descriptors;
        std::vector<FeaturePoint*> points;
    };
    using KeypointTable = std::vector<PictureKeypoints>;

    // The work order of one picture's extraction.
    struct SiftPictureJob
    {
        ImageDef* picture = nullptr;
        QString logLine;
        int index = 0;
        int width = 0;
        int height = 0;
        int reductionLevel = 0;
        bool anyCircularFisheye = false;
        bool anyEquirectangular = false;
        bool warpForDetection = false;
        QVector<Camera> knownCameras;
        int detectionWarpMode = 0;
        PictureKeypoints* keypoints = nullptr;
    };

    // What both k-d tree matchers start from: a matcher with its pools, the group's log line so
    // far and a copy of every key point of the group's pictures, chained in picture order.
    struct KdTreeInput
    {
        QSharedPointer<ZFeatureMatcher> matcher;
        QSharedPointer<PoolMemoryManager> pools;
        QString line;
        FeaturePoint* chain = nullptr;
        int64_t total = 0;
    };

    // The work of one thread of the small-group matching path.
    struct GroupMatchJob
    {
        KeypointTable* pictureKeypoints = nullptr;
        TemplateGroup group;
    };

    // Result codes of siftExtraction.
    enum Status { StatusOk = 0, StatusTooFewPictures = 1, StatusReadError = 2, StatusMemory = 3, StatusAborted = 99 };

    explicit FindPanorama(GroupDef* group, QObject* parent = nullptr);
    ~FindPanorama() override;

    // Frees matchCounts and initialMatches, empties links, panoramas and pictures; keeps stacks,
    // templateGroups and statistics.
    void releaseWorkData();

    // Raises the detection error of a status of siftExtraction (1, 2, 3 and 99; context
    // "FindPanorama.cpp"); every other status raises nothing.
    void errorText(int status);
    // A fresh n x n matchCounts of zeros (for stages that fill the counts themselves).
    void allocateMatchCounts(int n);

    // Decides which candidate pairs are real neighbours (see the file comment); stops early when
    // aborted. Reads the settings of the group and of the global kernel record.
    void pairsValidation();
    // Validates one candidate pair i < j against the given inlier minimum (50 with fisheyes);
    // false only when the detection was aborted before the pair started.
    bool PairValidationThread(int i, int j, int minPts, int validationKeys, bool fisheye);
    // Neighbours kept per picture by the validation of n pictures in a detection quality.
    static int validationNeighbourLimit(int quality, int n);

    // The whole detection; the caller owns the definitions returned (also announced one by one
    // with PanoramaDetected). Errors end it with the message "Error during detection" and the
    // definitions built so far.
    // Virtual so that the group controller can be run on a stand-in.
    virtual std::vector<PanoDef*> detectPanoramas();
    // The panorama of the group's PanoTools script (zero or one definition, owned by the caller).
    virtual std::vector<PanoDef*> importPanoTools();
    // Adds the points of one control-point pair of a script to the pair's link (i, j) and,
    // with both sides exchanged, to (j, i); the counts grow by the pair's points.
    void appendScriptPoints(const PanoToolsPair& pair);

    // Rebuilds templateGroups from the group's template mode and stacks.
    void templating();
    // Fills panoramas with the connected components of the validated pairs (largest first,
    // single pictures dropped).
    void findIndependentPanoramas();
    // A new definition of the listed pictures (indices into pictures), owned by the caller.
    PanoDef* buildPanoDef(const std::vector<int>& list);
    // Loads every picture once at full, half and quarter size (one picture at a time); false on
    // a read error or an abort.
    bool rawDecoding();
    bool decodeRawPicture(ImageDef* picture, const QString& text);

    // The feature stage: 0 success, 1 fewer than two pictures, 2 a picture could not be read,
    // 3 no memory or no pixels, 99 aborted.
    int siftExtraction();
    int extractPicture(SiftPictureJob& job);
    void KdTreeMTMatch(KeypointTable& pictureKeypoints, TemplateGroup group, int cores);
    // The key point search of a pair group (one thread); false when there is nothing to store.
    bool KdTreeGroupMatch(GroupMatchJob& job, KdTreeInput& in);
    // Counts the group's matches and appends them to its links (one group at a time).
    void storeGroupMatches(const TemplateGroup& grp, KdTreeInput& in);

    // The number of halvings of a w x h picture for detection with the given sift order; w and h
    // become the reduced size and each halving appends "( wxh )" (the size before it) to line.
    // radius is the picture's image-circle radius, used when the run has circular fisheyes.
    static int reductionFor(int& w, int& h, int siftOrder, bool anyCircularFisheye, double radius,
                            QString& line);
    // Sift order of a detection quality: 1 -> 2, 2 -> 1, 3 -> 0, otherwise 2.
    static int siftOrderFor(int quality);
    // Neighbours kept (K) and asked (L) in a group of m pictures.
    static void neighbourCounts(int quality, int m, int& K, int& L);

    // Detection view of a picture (8-bit grey, W x 700) and the cameras that map it back.
    static void warpForDetection(const ZImage& grey, const ImageDef& picture, const Camera* known,
                                 bool anyCircularFisheye, bool anyEquirectangular, int s, int mode,
                                 Camera& C, Camera& V0, Camera& V1, ZImage& view);
    // Maps the points of a list detected on the view back into pixels of the reduced picture.
    static void unwarpKeypoints(bool anyCircularFisheye, bool anyEquirectangular, const Camera& C,
                                const Camera& V0, const Camera& V1, FeaturePoint* first, int mode);

    GroupDef* group = nullptr;
    std::atomic<bool> aborted{false};
    std::vector<ImageDef*> pictures;
    // For every stack of the group with pictures: the indices in `pictures` of its pictures.
    std::vector<std::vector<int>> stacks;
    // n rows of n counts, matches from picture i into picture j; -1 marks a forced stack link.
    int** matchCounts = nullptr;
    int** fillCounts = nullptr;   // write positions of the matching, freed after it
    SpinLockedHash<PanoLink> links;
    // The links as they were before the geometric check ([i][j]), when validation keeps them.
    std::shared_ptr<QVector<QVector<PanoLink>>> initialMatches;
    std::vector<TemplateGroup> templateGroups;
    // The independent panoramas found: the picture indices of each, ascending.
    std::vector<std::vector<int>> panoramas;
    // Picture count, extraction time, matching time, validation time, total time (ms; the total
    // is -1 until a detection completes).
    qint64 statistics[5] = {0, 0, 0, 0, -1};
    std::vector<int> reductionLevels;
    // The size of each picture's reduced copy the key points were found on.
    std::vector<std::pair<int, int>> reducedSizes;

public slots:
    // Also reachable as the slot Abort() (moc clones the default argument).
    void Abort(bool value = true) { aborted = value; }

signals:
    void ProgressOpen(QString stageWeights, QString title = QString());
    void ProgressNextStage(int minimum, int maximum, QString text = QString());
    void ProgressStep();
    void ProgressClose();
    void PanoramaDetected(PanoDef* pano);

private:
    void log(const QString& text);
    void logMatchingTable();
    void logExtractionTable(qint64 pixelTotal);
    void allocateCounts(int n);
    void freeCounts(int**& table);
    // Grows link to count points, keeping the first filled columns.
    static void growLink(PanoLink& link, int count, int filled);

    // Checks the group's pictures and fills in (timed as "KDTREE_INIT"); false, with the line
    // logged and the step reported, when at most one picture has key points.
    bool startKdTree(const KeypointTable& pictureKeypoints, const TemplateGroup& grp, KdTreeInput& in);

    int pictureCount = 0;
};
