// Groups, lens options and unknowns of an optimisation run, and their dumps.

#include "optimiser/OptimizationProblem.h"

#include "optimiser/OptimizePanorama.h"

#include "document/OptimOptions.h"
#include "document/PanoDef.h"
#include "records/ImageDef.h"
#include "records/ImageLoadOptions.h"

#include "camera/Camera.h"
#include "ZRotation.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Indexed by the unknown's type, so the order must follow the Unknown_ enumeration. A new type
// needs its label at the same place.
const char* const kTypeLabels[Unknown_TypeCount] = {"Y",  "P",   "R",   "F",   "K1",  "K2",
                                                    "K3", "OffsetX", "OffsetY", "H00", "H01", "H02",
                                                    "H10", "H11", "H12", "H20", "H21", "H22"};

constexpr double kFisheyeFovMin = 1.0471975511965976; // pi / 3
constexpr double kFisheyeFovMax = 5.235987755982989;  // 5 pi / 3
constexpr double kStandardFocalMin = 100.0;
// Written as widened floats, so the bounds are the float values nearest to 0.35 and 0.9 and not
// the closer double ones.
constexpr double kStandardDistortionBound = double(0.35f);
constexpr double kFisheyeDistortionBound = double(0.9f);

// Uses as few digits as are needed to read back the same double, so a dumped value loses nothing.
QString shortest(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Null stands both for an index outside the list and for a record that has been deleted since, so
// callers need a single test.
const ImageDef* recordAt(const QVector<QPointer<ImageDef>>& records, int picture)
{
    if (picture < 0 || picture >= records.size())
        return nullptr;
    return records[picture].data();
}

bool hasExif(const ImageDef* record)
{
    return record && record->hasExifValues;
}

// Limits a distortion coefficient to a range that depends on the lens model; other models pass the
// value through.
double clampDistortion(const Camera& camera, double v)
{
    if (camera.model == LensModel_standard)
        return std::min(std::max(v, -kStandardDistortionBound), kStandardDistortionBound);
    if (camera.model == LensModel_fisheye)
        return std::min(std::max(v, -kFisheyeDistortionBound), kFisheyeDistortionBound);
    return v;
}

// The meaning of f depends on the model: a focal length in pixels for the standard lens, which has
// just a lower limit, and a field of view in radians for the fisheye, kept between 60 and 300
// degrees.
double clampFocal(const Camera& camera, double v)
{
    if (camera.model == LensModel_standard)
        return std::max(v, kStandardFocalMin);
    if (camera.model == LensModel_fisheye)
        return std::min(std::max(v, kFisheyeFovMin), kFisheyeFovMax);
    return v;
}

// Row and column of a viewpoint-matrix unknown.
void matrixEntry(int type, int& r, int& c)
{
    // The nine entries are numbered row by row from H00, so H21 has k = 7 and gives row 2, column
    // 1.
    const int k = type - Unknown_H00;
    r = k / 3;
    c = k % 3;
}

} // namespace

// Builds texts such as "group[2]/K1 (0.5) FIXED". The fixed mark is part of the value form, so the
// short form does not show it.
QString OptimUnknown::label(bool withValue) const
{
    QString text;
    if (level == UnknownLevel_image)
        text = QStringLiteral("image[%1]").arg(index);
    else if (level == UnknownLevel_group)
        text = QStringLiteral("group[%1]").arg(index);
    else
        text = QStringLiteral("global");
    text += QLatin1Char('/');
    text += (type >= 0 && type < Unknown_TypeCount) ? QLatin1String(kTypeLabels[type]) : QLatin1String("?");
    if (withValue) {
        text += QStringLiteral(" (%1)").arg(shortest(value));
        if (fixed)
            text += QStringLiteral(" FIXED");
    }
    return text;
}

// Each scope is later compared with the level being built in addEntityUnknowns, so it decides
// whether a quantity is solved once, per group or per picture.
void OptimizationProblem::setScopes(const OptimOptions& options)
{
    yprScope = options.Rscope;
    focalScope = options.Fscope;
    distoScope = options.Dscope;
    offsetScope = options.Oscope;
    hScope = options.Hscope;
}

// A picture that was not grouped counts as a member of group 0.
int OptimizationProblem::groupOf(int picture) const
{
    const auto it = pictureGroup.find(picture);
    return it == pictureGroup.end() ? 0 : it->second;
}

// Collects the picture pairs that share at least one link point. Storing the smaller index first
// makes (5,2) and (2,5) the same entry, and a picture paired with itself is left out.
void OptimizationProblem::setLinkedPairs(const PanoDef& pano)
{
    linkedPairs.clear();
    const SpinLockedHash<int> counts(pano.linkPointCounts);
    for (auto row = counts.table().cbegin(); row != counts.table().cend(); ++row)
        for (auto cell = row->cbegin(); cell != row->cend(); ++cell)
            if (cell.value() > 0 && row.key() != cell.key())
                linkedPairs.insert({std::min(row.key(), cell.key()), std::max(row.key(), cell.key())});
    // Tells an empty set of links from links that were not supplied; lensOptionsForPictures only
    // judges the number of pairs in the first case.
    linkedPairsKnown = true;
}

// ---- Grouping ----------------------------------------------------------------------------------

void OptimizePanorama::groupImages(OptimizationProblem& problem, const std::vector<int>& pictures,
                                   const QVector<Camera>& cams, const QVector<QPointer<ImageDef>>& records,
                                   int mode, const QVector<QVector<int>>& stacks)
{
    // Maps a picture to its stack for the modes that use stacks. A picture listed in several
    // stacks keeps the last one.
    std::map<int, int> stackOf;
    int s = -1;
    if ((mode == 5 || mode == 9 || mode == 10) && !stacks.isEmpty()) {
        for (int k = 0; k < stacks.size(); ++k)
            for (int p : stacks[k])
                stackOf[p] = k;
        // Index of the last stack. Mode 5 counts on from here for pictures outside the stacks, and
        // mode 10 compares with it; without stacks it stays at -1.
        s = stacks.size() - 1;
    }
    // Captures what follows a number and a dash: "12-beach.jpg" and "13-beach.jpg" both give
    // "beach.jpg" and so share a group in mode 4.
    static const QRegularExpression numbered(QStringLiteral("(\\d+)-(.+)"));

    // QString's ordering compares code units, so "10" comes before "2".
    std::map<QString, std::vector<int>> keyed;
    const int n = int(pictures.size());
    for (int j = 0; j < n; ++j) {
        const int p = pictures[size_t(j)];
        const ImageDef* record = recordAt(records, p);
        const Camera* camera = (p >= 0 && p < cams.size()) ? &cams[p] : nullptr;
        const auto stack = stackOf.find(p);
        const bool inStack = stack != stackOf.end();
        QString key;
        switch (mode) {
        case 1:
            // Pictures without EXIF values are put together in one group instead of being spread
            // out.
            key = hasExif(record) ? record->info.model : QStringLiteral("NO_EXIF");
            break;
        case 2:
            // Six significant digits merge tiny differences: 24.00001 and 24 both become "24".
            key = hasExif(record) ? QString::number(record->info.focal35mm, 'g', 6) : QStringLiteral("NO_EXIF");
            break;
        case 3:
            key = QString::number(camera ? camera->model : 0);
            break;
        case 4: {
            const QString name = record ? QFileInfo(record->filePath).fileName() : QString();
            const QRegularExpressionMatch match = numbered.match(name);
            key = match.hasMatch() ? match.captured(2) : QString();
            break;
        }
        case 5:
            if (inStack) {
                key = QString::number(stack->second);
            } else {
                // Every picture outside the stacks gets a number of its own. With two stacks s
                // starts at 1, so the first such picture is 2 and the next 3.
                ++s;
                key = QString::number(s);
            }
            break;
        case 6:
            key = QString::number(camera ? camera->optimizationGroup : 0);
            break;
        case 7:
            key = QString::number(p);
            break;
        case 8:
            key = hasExif(record) ? QStringLiteral("1") : QStringLiteral("0");
            break;
        case 9:
            // Splits off the first stack from the rest. A picture outside the stacks joins that
            // side only when it is first in the list.
            if (inStack)
                key = stack->second == 0 ? QStringLiteral("0") : QStringLiteral("1");
            else
                key = j == 0 ? QStringLiteral("0") : QStringLiteral("1");
            break;
        case 10:
            // Mirror image of mode 9: the last stack is split off, along with a picture outside
            // the stacks if it ends the list.
            if (inStack)
                key = stack->second == s ? QStringLiteral("1") : QStringLiteral("0");
            else
                key = j == n - 1 ? QStringLiteral("1") : QStringLiteral("0");
            break;
        // Other modes leave the key unset, which puts all pictures into one group.
        default:
            break;
        }
        // Pictures keep their list order inside a group. This matters because buildUnknowns takes
        // a group's values from its first picture.
        keyed[key].push_back(p);
    }

    problem.groups.clear();
    problem.pictureGroup.clear();
    // The map's key order gives the group numbers, so they need not match stack or camera numbers.
    // The picture lookup is filled before the list is moved out of the entry.
    for (auto& entry : keyed) {
        const int g = int(problem.groups.size());
        for (int p : entry.second)
            problem.pictureGroup[p] = g;
        problem.groups.push_back(std::move(entry.second));
    }
}

// Here cameras[i] belongs to pictures[i], by position and not by picture index. Cameras beyond the
// list go to group 0.
void OptimizationProblem::assignOptimizationGroups(const std::vector<int>& pictures, QVector<Camera>& cameras) const
{
    std::map<int, int> seen;
    for (int i = 0; i < cameras.size(); ++i) {
        const int g = i < int(pictures.size()) ? groupOf(pictures[size_t(i)]) : 0;
        cameras[i].optimizationGroup = g;
        // Counts the members met so far, so the rank follows the camera order: groups 0, 1, 0 give
        // ranks 0, 0, 1.
        cameras[i].secondaryGroup = seen[g]++;
    }
}

// ---- Lens options ------------------------------------------------------------------------------

OptimizationProblem::LensTerms OptimizationProblem::lensTerms(const ProblemOptions& options) const
{
    // Decodes lm2o, where 1, 2 and 4 stand for k1 to k3 and 8 for the offsets, and cuts it down by
    // maxDistortionTerms. With lm2o 15 and a limit of 2, the offsets, k1 and k2 remain.
    LensTerms t;
    const int c = maxDistortionTerms;
    t.offsets = (options.lm2o & 8) && c >= 1;
    t.k1 = (options.lm2o & 1) && c >= 1;
    t.k2 = (options.lm2o & 2) && c >= 2;
    t.k3 = (options.lm2o & 4) && c >= 3;
    return t;
}

// Does two things: it decides which lens terms are solved for these pictures, and it writes
// starting or fixed values for the others into their cameras. The cameras are thus changed even
// though the method is const.
ProblemOptions OptimizationProblem::lensOptionsForPictures(const std::vector<int>& pictures,
                                                           const OptimOptions& options, QVector<Camera>& cameras,
                                                           const QVector<QPointer<ImageDef>>& records) const
{
    const int n = int(pictures.size());
    bool allStandard = true, allFisheye = true, allExif = true, allCirclesFound = true;
    float focalSum = 0.0f;
    for (int p : pictures) {
        // An index without a camera gives -1, which matches neither model and so clears both
        // flags. A missing record likewise clears the EXIF and circle flags.
        const int model = (p >= 0 && p < cameras.size()) ? cameras[p].model : -1;
        allStandard = allStandard && model == LensModel_standard;
        allFisheye = allFisheye && model == LensModel_fisheye;
        const ImageDef* record = recordAt(records, p);
        allExif = allExif && hasExif(record);
        allCirclesFound = allCirclesFound && record && record->fisheyeCircleConfidence > 0.200001;
        if (record)
            focalSum += record->Focal35mm();
    }
    const float meanFocal = n > 0 ? focalSum / float(n) : 0.0f;

    // How many linked pairs the pictures take part in.
    bool underdetermined = false;
    // A pair counts when either end is in the list, so the group {1, 2} with links 1-5 and 2-7 has
    // two pairs. Fewer than two are taken as too little to solve automatic lens terms; without
    // link data nothing is held back.
    if (linkedPairsKnown) {
        const std::set<int> members(pictures.begin(), pictures.end());
        int pairs = 0;
        for (const std::pair<int, int>& pair : linkedPairs)
            if (members.count(pair.first) || members.count(pair.second))
                ++pairs;
        underdetermined = pairs < 2;
    }

    // For offsets and distortion alike, -1 chooses automatically, -2 adds no bits and leaves the
    // cameras' values alone, and another value is used directly as bits.
    int bits = 0;
    // Circular fisheyes whose image circles were found are centred on them: solving the lens
    // offsets as well trades them against the cameras' common tilt (a shared offset moves every
    // picture as a like turn of each camera about its own axes nearly does) and leaves the lens
    // centre most of a pixel off, where the circle holds it within a tenth.
    if (options.OffsetsHandling == -1)
        bits = n < 1000 && !underdetermined && !(allFisheye && allCirclesFound) ? 8 : 0;
    else if (options.OffsetsHandling != -2)
        bits = options.OffsetsHandling;

    // Automatic choice: k1 whenever there are enough pairs, and k2 for fisheyes, missing EXIF or
    // short standard lenses. Standard pictures with EXIF get both at a mean focal length of 35,
    // but k1 alone at 85.
    if (options.DistoHandling == -1) {
        if (!underdetermined) {
            bits |= 1;
            if (!allExif || (allStandard && meanFocal <= 50.0f) || allFisheye)
                bits |= 2;
        }
    } else if (options.DistoHandling != -2) {
        bits |= options.DistoHandling;
    }

    ProblemOptions result;
    result.lm2o = bits;
    // Both settings hold the focal length, but -2 keeps the camera's current one while 0 sets it
    // again from the picture's data below.
    result.fixedFov = options.FocalHandling == -2 || options.FocalHandling == 0;

    if (options.FocalHandling == 0) {
        const float defaultFocal = ImageLoadSettings::current().exifDefaultFocal35mm;
        for (int p : pictures) {
            if (p < 0 || p >= cameras.size())
                continue;
            Camera& camera = cameras[p];
            const ImageDef* record = recordAt(records, p);
            const double focal35 = hasExif(record) ? record->info.focal35mm : 0.0;
            if (camera.model == LensModel_fisheye) {
                // A picture without its own circle keeps the camera's; an unknown focal length
                // gives the half-sphere lens.
                const double radius = record && record->fisheyeRadius > 0 ? record->fisheyeRadius : camera.fisheye_radius;
                // For a fisheye f is the angle across the image circle: a radius of 1200, 100
                // pixels per mm and a focal length of 8 give 2400 / 800 = 3 radians. Both divisors
                // are tested for zero first.
                camera.f = focal35 != 0.0 && camera.pixelsPer35mm != 0.0
                               ? 2.0 * radius / (camera.pixelsPer35mm * focal35)
                               : M_PI;
            } else if (camera.model == LensModel_standard) {
                // Millimetres become pixels, so 50 mm at 100 pixels per mm is 5000. Without a
                // known focal length the default from the load settings takes its place.
                camera.f = focal35 != 0.0 ? focal35 * camera.pixelsPer35mm
                                          : double(defaultFocal) * camera.pixelsPer35mm;
            }
        }
    }

    // Uses the terms after the maxDistortionTerms limit, not the raw bits, so a term cut off there
    // is given a fixed value below. If all four are solved, there is nothing left to fix.
    const LensTerms terms = lensTerms(result);
    if (terms.offsets && terms.k1 && terms.k2 && terms.k3)
        return result;

    const float presets[3] = {options.cam_k1, options.cam_k2, options.cam_k3};
    const bool optimised[3] = {terms.k1, terms.k2, terms.k3};
    for (int p : pictures) {
        if (p < 0 || p >= cameras.size())
            continue;
        Camera& camera = cameras[p];
        const ImageDef* record = recordAt(records, p);
        // Offsets that are not solved are put back to the image centre, unless -2 asks to keep
        // them.
        if (!terms.offsets && options.OffsetsHandling != -2) {
            camera.offset_x = 0.0;
            camera.offset_y = 0.0;
        }
        double* coefficient[3] = {&camera.k1, &camera.k2, &camera.k3};
        const double pictureValue[3] = {record ? record->info.k1 : 0.0, record ? record->info.k2 : 0.0,
                                        record ? record->info.k3 : 0.0};
        // A coefficient that is not solved takes a non-zero preset first, then the picture's own
        // value if it has EXIF, then zero. With -2 and no preset the camera's value stays.
        for (int k = 0; k < 3; ++k) {
            if (optimised[k])
                continue;
            if (presets[k] != 0.0f)
                *coefficient[k] = double(presets[k]);
            else if (options.DistoHandling != -2)
                *coefficient[k] = hasExif(record) ? double(float(pictureValue[k])) : 0.0;
        }
        // Distortion is switched off only when no coefficient is solved and all three are zero.
        camera.doKX = !(!terms.k1 && !terms.k2 && !terms.k3 && camera.k1 == 0.0 && camera.k2 == 0.0 &&
                        camera.k3 == 0.0);
    }
    return result;
}

// The groups must be in place before this call. The options of group g end up at index g, which
// buildUnknowns relies on. Groups come after the global pass, so where both write a camera's fixed
// value, the group's one remains.
void OptimizationProblem::buildProblemOptions(const OptimOptions& options, const std::vector<int>& pictures,
                                              QVector<Camera>& cameras, const QVector<QPointer<ImageDef>>& records)
{
    globalOptions = lensOptionsForPictures(pictures, options, cameras, records);
    groupOptions.clear();
    for (const std::vector<int>& group : groups)
        groupOptions.push_back(lensOptionsForPictures(group, options, cameras, records));
}

// Pictures that share one focal unknown need the same starting value, since buildUnknowns reads it
// from a single camera. With image scope each camera keeps its own.
void OptimizationProblem::shareFocalByScope(const std::vector<int>& pictures, QVector<Camera>& cameras) const
{
    if (focalScope == UnknownLevel_global) {
        averageFocal(pictures, cameras);
    } else if (focalScope == UnknownLevel_group) {
        for (const std::vector<int>& group : groups)
            averageFocal(group, cameras);
    }
}

// Indexes without a camera are skipped in both loops. Focal values 1000 and 1100 become 1050 in
// both cameras; if no index is valid, the result is 0 and nothing is written.
double OptimizationProblem::averageFocal(const std::vector<int>& pictures, QVector<Camera>& cameras)
{
    double sum = 0.0;
    int count = 0;
    for (int p : pictures) {
        if (p < 0 || p >= cameras.size())
            continue;
        sum += cameras[p].f;
        ++count;
    }
    if (count == 0)
        return 0.0;
    const double mean = sum / count;
    for (int p : pictures)
        if (p >= 0 && p < cameras.size())
            cameras[p].f = mean;
    return mean;
}

// ---- Unknowns ----------------------------------------------------------------------------------

double OptimizationProblem::focalFactor(const Camera& camera)
{
    // The focal unknown is f times this factor, and levmar2Cameras divides by the same one. The
    // two must stay in step.
    if (camera.model == LensModel_standard)
        return unknownfactor::F;
    if (camera.model == LensModel_fisheye)
        return unknownfactor::FF;
    return 1.0;
}

// The lens's field of view, used as the unit for normalised yaw and pitch. A standard lens with cx
// equal to f gives 2 atan(1), a right angle; for the fisheye f already is the angle.
double OptimizationProblem::rotationScale(const Camera& camera)
{
    return camera.model == LensModel_standard ? 2.0 * std::atan(camera.cx / camera.f) : camera.f;
}

// Appends the unknowns of one global, group or image entity, taking their values from one
// representative camera. A quantity is added only where its scope equals the level, so it appears
// at a single level.
void OptimizationProblem::addEntityUnknowns(std::vector<OptimUnknown>& unknowns, int level, const Camera& camera,
                                            const ProblemOptions& options, int index, bool fixed,
                                            bool normalise) const
{
    auto add = [&](int type, double value) {
        OptimUnknown u;
        u.value = value;
        u.type = type;
        u.level = level;
        u.index = index;
        u.fixed = fixed;
        unknowns.push_back(u);
    };
    // Comes before the angles on purpose for the order of writing: within one entity
    // levmar2Cameras then stores the new focal length before it scales the angles back with it.
    if (level == focalScope && optimiseFocal && !options.fixedFov)
        add(Unknown_F, camera.f * focalFactor(camera));
    if (level == yprScope) {
        double y = 0, p = 0, r = 0;
        yawPitchRollFromRotation(camera.rotation, y, p, r);
        // Yaw and pitch are expressed in fields of view, so 0.3 with a field of 1.5 becomes 0.2.
        // Roll is not divided, and levmar2Cameras leaves it alone too.
        if (normalise) {
            const double d = rotationScale(camera);
            y /= d;
            p /= d;
        }
        // Yaw, pitch and roll must stay in this order: levmar2Cameras remembers the first two and
        // builds the rotation when roll arrives.
        add(Unknown_Y, y);
        add(Unknown_P, p);
        add(Unknown_R, r);
    }
    const LensTerms terms = lensTerms(options);
    if (level == distoScope) {
        if (terms.k1)
            add(Unknown_K1, camera.k1 * unknownfactor::K);
        if (terms.k2)
            add(Unknown_K2, camera.k2 * unknownfactor::K);
        if (terms.k3)
            add(Unknown_K3, camera.k3 * unknownfactor::K);
    }
    if (level == offsetScope && terms.offsets) {
        add(Unknown_OffsetX, camera.offset_x * unknownfactor::OFF);
        add(Unknown_OffsetY, camera.offset_y * unknownfactor::OFF);
    }
    // Four entries of the matrix are solved, and only for cameras that have one; the others stay
    // as they are.
    if (level == hScope && optimiseH && camera.hasH) {
        add(Unknown_H20, camera.H.at(2, 0) * unknownfactor::H3D);
        add(Unknown_H21, camera.H.at(2, 1) * unknownfactor::H3D);
        add(Unknown_H00, camera.H.at(0, 0) * unknownfactor::H3D);
        add(Unknown_H11, camera.H.at(1, 1) * unknownfactor::H3D);
    }
}

// Lists the global unknowns, then those of the groups with a moved picture, then those of each
// moved picture. If the first moved index has no camera, the list stays empty, as that camera
// supplies the global values.
void OptimizationProblem::buildUnknowns(const QVector<Camera>& cameras, const std::vector<int>& moved,
                                        const std::vector<int>& fixed, std::vector<OptimUnknown>& unknowns,
                                        bool normalise, bool dump)
{
    unknowns.clear();
    if (dump) {
        log(QStringLiteral("      IDFixed: "));
        for (int p : fixed)
            log(QStringLiteral("%1 ").arg(p));
        log(QStringLiteral("\n"));
        log(QStringLiteral("      IDMoved: "));
        for (int p : moved)
            log(QStringLiteral("%1 ").arg(p));
        log(QStringLiteral("\n"));
    }
    auto valid = [&](int p) { return p >= 0 && p < cameras.size(); };
    if (moved.empty() || !valid(moved.front()))
        return;
    auto options = [&](int g) {
        // A group without options of its own gets default ones, so an incomplete list does no
        // out-of-range read.
        return g >= 0 && g < int(groupOptions.size()) ? groupOptions[size_t(g)] : ProblemOptions();
    };
    auto listed = [](const std::vector<int>& list, int p) {
        return std::find(list.begin(), list.end(), p) != list.end();
    };

    // Global values act on fixed pictures as well, so a single fixed picture is enough to hold
    // them.
    addEntityUnknowns(unknowns, UnknownLevel_global, cameras[moved.front()], globalOptions, -1, !fixed.empty(),
                      normalise);
    for (int g = 0; g < int(groups.size()); ++g) {
        const std::vector<int>& group = groups[size_t(g)];
        bool holdsMoved = false, holdsFixed = false;
        for (int p : group) {
            // A group counts only if it has a moved picture, and its unknowns are held if it also
            // has a fixed one. The group {1, 2, 3} with 2 moved and 3 fixed is listed, but marked
            // as fixed.
            holdsMoved = holdsMoved || listed(moved, p);
            holdsFixed = holdsFixed || listed(fixed, p);
        }
        if (!holdsMoved || group.empty() || !valid(group.front()))
            continue;
        // The first member stands for the whole group, so shared values should already agree
        // between the members, as shareFocalByScope ensures for the focal length.
        addEntityUnknowns(unknowns, UnknownLevel_group, cameras[group.front()], options(g), g, holdsFixed, normalise);
    }
    for (int p : moved) {
        if (!valid(p))
            continue;
        addEntityUnknowns(unknowns, UnknownLevel_image, cameras[p], options(groupOf(p)), p, false, normalise);
    }
    // Without a fixed picture the whole set could turn freely with no change in how the pictures
    // fit together. Holding the first yaw, pitch and roll in the list removes that freedom. The
    // test relies on these three types being numbered 0 to 2.
    if (fixed.empty()) {
        bool done[3] = {false, false, false};
        for (OptimUnknown& u : unknowns) {
            if (u.type <= Unknown_R && !done[u.type]) {
                u.fixed = true;
                done[u.type] = true;
            }
        }
    }
    if (dump)
        log(unknownsText(unknowns));
}

// The way back from buildUnknowns: undoes the factors, applies the limits and stores the values in
// the cameras. Mode 1 serves a single picture and skips unknowns of other pictures and groups; any
// other mode applies the full list.
void OptimizationProblem::levmar2Cameras(const std::vector<OptimUnknown>& unknowns, QVector<Camera>& cameras,
                                         const std::vector<int>& moved, bool normalise, int mode, int picture) const
{
    const int pictureGroupIndex = groupOf(picture);
    static const std::vector<int> none;
    std::vector<int> single(1);
    double yaw = 0.0, pitch = 0.0;
    for (const OptimUnknown& u : unknowns) {
        if (mode == 1) {
            if (u.level == UnknownLevel_image && u.index != picture)
                continue;
            if (u.level == UnknownLevel_group && u.index != pictureGroupIndex)
                continue;
        }
        // A group unknown is written to all members and a global one to the moved pictures. This
        // also holds in mode 1, where just the one picture gets its geometry updated at the end.
        const std::vector<int>* targets = &none;
        if (u.level == UnknownLevel_image) {
            single[0] = u.index;
            targets = &single;
        } else if (u.level == UnknownLevel_group) {
            if (u.index >= 0 && u.index < int(groups.size()))
                targets = &groups[size_t(u.index)];
        } else {
            targets = &moved;
        }
        // Yaw and pitch wait here until the roll of the same entity comes, because a rotation can
        // only be built from all three.
        if (u.type == Unknown_Y) {
            yaw = u.value;
            continue;
        }
        if (u.type == Unknown_P) {
            pitch = u.value;
            continue;
        }
        for (int t : *targets) {
            if (t < 0 || t >= cameras.size())
                continue;
            Camera& c = cameras[t];
            switch (u.type) {
            case Unknown_R:
                if (normalise) {
                    // Taken from each target camera, so one shared normalised angle gives
                    // different real angles for lenses with different fields of view.
                    const double d = rotationScale(c);
                    c.rotation = rotationFromYawPitchRoll(yaw * d, pitch * d, u.value);
                } else {
                    c.rotation = rotationFromYawPitchRoll(yaw, pitch, u.value);
                }
                break;
            case Unknown_F:
                // The limit applies to the camera and not to the unknown, so after a step out of
                // range the two can differ.
                c.f = clampFocal(c, u.value / focalFactor(c));
                break;
            case Unknown_K1:
                // A solved coefficient has to take effect even if the camera started without
                // distortion.
                c.doKX = true;
                c.k1 = clampDistortion(c, u.value / unknownfactor::K);
                break;
            case Unknown_K2:
                c.doKX = true;
                c.k2 = clampDistortion(c, u.value / unknownfactor::K);
                break;
            case Unknown_K3:
                c.doKX = true;
                c.k3 = clampDistortion(c, u.value / unknownfactor::K);
                break;
            case Unknown_OffsetX:
                c.offset_x = u.value / unknownfactor::OFF;
                break;
            case Unknown_OffsetY:
                c.offset_y = u.value / unknownfactor::OFF;
                break;
            default: {
                if (u.type < Unknown_H00 || u.type >= Unknown_TypeCount)
                    break;
                int r = 0, col = 0;
                matrixEntry(u.type, r, col);
                const double v = u.value / unknownfactor::H3D;
                // Diagonal entries are held between 1/3 and 3, the others between -2 and 2, so a
                // solved 5.0 for H00 is stored as 3.
                c.H.at(r, col) = r == col ? std::min(std::max(v, 1.0 / 3.0), 3.0) : std::min(std::max(v, -2.0), 2.0);
                break;
            }
            }
        }
    }
    // Geometry is rebuilt once, after all values are in, so it does not reflect a half-written
    // camera.
    if (mode == 1) {
        if (picture >= 0 && picture < cameras.size())
            cameras[picture].updateGeometry(0);
    } else {
        for (int p : moved)
            if (p >= 0 && p < cameras.size())
                cameras[p].updateGeometry(0);
    }
}

// True when one focal unknown serves both pictures. With image scope it is false, even for a
// picture compared with itself.
bool OptimizationProblem::sharesFocal(int a, int b) const
{
    return focalScope == UnknownLevel_global || (focalScope == UnknownLevel_group && groupOf(a) == groupOf(b));
}

// Follows sharesFocal with the distortion scope, so the two answers can differ for the same pair.
bool OptimizationProblem::sharesDistortion(int a, int b) const
{
    return distoScope == UnknownLevel_global || (distoScope == UnknownLevel_group && groupOf(a) == groupOf(b));
}

// The number is the position in the parameter vector, padded to three places so that the lines
// stay aligned.
QString OptimizationProblem::unknownsText(const std::vector<OptimUnknown>& unknowns)
{
    QString text;
    for (size_t i = 0; i < unknowns.size(); ++i)
        text += QStringLiteral("      p[%1] = ").arg(int(i), 3) + unknowns[i].label(true) + QLatin1Char('\n');
    return text;
}

// ---- Dumps -------------------------------------------------------------------------------------

QString OptimizePanorama::dumpGroups(const OptimizationProblem& problem)
{
    QString text;
    for (size_t i = 0; i < problem.groups.size(); ++i) {
        text += QStringLiteral("Group #%1: ").arg(int(i));
        for (int p : problem.groups[i])
            text += QStringLiteral("%1 ").arg(p);
        text += QLatin1Char('\n');
    }
    return text;
}

QString OptimizePanorama::dumpProblemOptions(const ProblemOptions& options)
{
    return QStringLiteral("\tlm2o              = %1\n").arg(options.lm2o) +
           QStringLiteral("\tfixedFov          = %1\n").arg(options.fixedFov ? 1 : 0) +
           QStringLiteral("\tfixedID0          = %1\n").arg(options.fixedID0);
}

QString OptimizePanorama::dumpUnknowns(const OptimizationProblem& problem)
{
    // The global options come first, then one block per group, with the same numbers as in
    // dumpGroups.
    QString text = QStringLiteral("Unknowns for the global group:\n") + dumpProblemOptions(problem.globalOptions);
    for (size_t i = 0; i < problem.groupOptions.size(); ++i)
        text += QStringLiteral("Unknowns for group #%1:\n").arg(int(i)) + dumpProblemOptions(problem.groupOptions[i]);
    return text;
}
