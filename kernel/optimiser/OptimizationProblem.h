#pragma once
// What one optimisation run solves: the optimisation groups of the pictures, the lens terms each
// group may change, the level (one picture, one group, the whole panorama) at which every kind
// of camera parameter is shared, and the flat vector of unknowns the numeric solver moves, with
// the conversions between that vector and the optimiser's working cameras.
//
// Unknown values are conditioned: a standard lens's focal length is read times 0.0002, a
// fisheye's field of view times 10, offsets times 0.1; writing back divides again and clamps
// (focal length at least 100 px, a fisheye's field of view within [pi/3, 5 pi/3], distortion
// within +-0.35 for standard and +-0.9 for fisheye lenses, viewpoint-matrix entries within
// [1/3, 3] on the diagonal and [-2, 2] elsewhere).
//
// Single-threaded: the problem and the cameras belong to the thread running the optimiser.

#include "ZMessageConnector.h"

#include <QPointer>
#include <QString>
#include <QVector>

#include <map>
#include <set>
#include <utility>
#include <vector>

class Camera;
class OptimOptions;
class ImageDef;
class PanoDef;

// Level of an unknown.
enum UnknownLevel { UnknownLevel_image = 0, UnknownLevel_group = 1, UnknownLevel_global = 2 };

// Camera parameter of an unknown (the label is the dumps' text).
enum UnknownType {
    Unknown_Y = 0,
    Unknown_P,
    Unknown_R,
    Unknown_F,
    Unknown_K1,
    Unknown_K2,
    Unknown_K3,
    Unknown_OffsetX,
    Unknown_OffsetY,
    Unknown_H00,
    Unknown_H01,
    Unknown_H02,
    Unknown_H10,
    Unknown_H11,
    Unknown_H12,
    Unknown_H20,
    Unknown_H21,
    Unknown_H22,
    Unknown_TypeCount
};

// Lens options of one entity.
struct ProblemOptions
{
    int lm2o = 0;          // bit 0 K1, bit 1 K2, bit 2 K3, bit 3 the two offsets
    bool fixedFov = false; // the focal value stays fixed
    int fixedID0 = 0;      // always 0 here; only the dump shows it
};

struct OptimUnknown
{
    double value = 0.0;
    int type = Unknown_Y;
    int level = UnknownLevel_image;
    int index = -1; // picture (image level), group (group level), -1 (global)
    bool fixed = false;

    // "image[i]/F", "group[g]/K1", "global/Y", with " (value)" and " FIXED" when asked.
    QString label(bool withValue) const;
};

// Conditioning factors of the unknowns; F and OFF are single-precision constants widened.
namespace unknownfactor {
constexpr double F = double(0.0002f);
constexpr double K = 1.0;
constexpr double FF = 10.0;
constexpr double OFF = double(0.1f);
constexpr double H3D = 1.0;
} // namespace unknownfactor

class OptimizationProblem : public ZMessageProvider
{
public:
    std::vector<std::vector<int>> groups;
    std::map<int, int> pictureGroup;
    ProblemOptions globalOptions;
    std::vector<ProblemOptions> groupOptions;
    int maxDistortionTerms = 3;
    bool optimiseFocal = true;
    bool optimiseH = true;
    int yprScope = 0;
    int focalScope = 2;
    int distoScope = 2;
    int offsetScope = 2;
    int hScope = 0;
    // The linked pairs of pictures, smaller index first. When known, an automatic distortion
    // and offset choice (-1) solves neither for pictures whose links make fewer than two
    // pairs: one pair of overlapping rims cannot determine focal, distortion and centre at
    // once, and only the focal is solved.
    std::set<std::pair<int, int>> linkedPairs;
    bool linkedPairsKnown = false;
    // Takes the pairs with at least one point from the panorama's links.
    void setLinkedPairs(const PanoDef& pano);

    // Copies the five scopes of the options.
    void setScopes(const OptimOptions& options);

    // Group of a picture; 0 when the picture is in no group.
    int groupOf(int picture) const;

    // Group and rank within the group of every camera i, as picture i of the list.
    void assignOptimizationGroups(const std::vector<int>& pictures, QVector<Camera>& cameras) const;

    // The lens options of the whole panorama and of every group; resets the lens terms that
    // will not be optimised.
    void buildProblemOptions(const OptimOptions& options, const std::vector<int>& pictures,
                             QVector<Camera>& cameras, const QVector<QPointer<ImageDef>>& records);
    ProblemOptions lensOptionsForPictures(const std::vector<int>& pictures, const OptimOptions& options,
                                          QVector<Camera>& cameras, const QVector<QPointer<ImageDef>>& records) const;

    // Means the focal values over the focal scope: the whole list (scope 2) or each group (1).
    void shareFocalByScope(const std::vector<int>& pictures, QVector<Camera>& cameras) const;
    // Sets every listed camera's focal value to their mean and returns it (0 for no picture).
    static double averageFocal(const std::vector<int>& pictures, QVector<Camera>& cameras);

    // The unknowns of a solve: the global entity, the groups holding a moved picture, the moved
    // pictures. Without a fixed picture the first Y, P and R unknowns are held fixed.
    void buildUnknowns(const QVector<Camera>& cameras, const std::vector<int>& moved,
                       const std::vector<int>& fixed, std::vector<OptimUnknown>& unknowns,
                       bool normalise, bool dump);
    void addEntityUnknowns(std::vector<OptimUnknown>& unknowns, int level, const Camera& camera,
                           const ProblemOptions& options, int index, bool fixed, bool normalise) const;

    // Writes the unknowns into the cameras: mode 2 all of them, mode 1 those of `picture` (its
    // own, its group's and the global ones); then updates the geometry of the written pictures.
    void levmar2Cameras(const std::vector<OptimUnknown>& unknowns, QVector<Camera>& cameras,
                        const std::vector<int>& moved, bool normalise, int mode, int picture) const;

    bool sharesFocal(int a, int b) const;
    bool sharesDistortion(int a, int b) const;

    // "      p[  i] = label (value)[ FIXED]\n" for every unknown.
    static QString unknownsText(const std::vector<OptimUnknown>& unknowns);

    // Which distortion and offset terms options allow at the current maxDistortionTerms.
    struct LensTerms
    {
        bool offsets = false, k1 = false, k2 = false, k3 = false;
    };
    LensTerms lensTerms(const ProblemOptions& options) const;

    // Conditioning factor of a camera's focal value, and the angle Y and P are divided by when
    // rotations are normalised.
    static double focalFactor(const Camera& camera);
    static double rotationScale(const Camera& camera);

private:
    void log(const QString& text) { messageConnector()->log(text, QVariant()); }
};
