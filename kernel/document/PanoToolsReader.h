#pragma once
// Reader of PanoTools stitcher scripts and PTGui project files (one statement per line): the
// picture files the script names, the parameters of every image line, and the control points of
// every linked picture pair as a ready link.
//
// Everything read is checked against what the script itself declared: control points and
// parameter links that name pictures the script does not have are dropped.

#include "document/PanoLink.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <limits>
#include <map>
#include <utility>

struct PanoToolsImageFile
{
    QString filePath; // absolute
    int width = 0;
    int height = 0;
};

// The values of one image line ("o" or "i").
struct PanoToolsImageParams
{
    float y = 0, p = 0, r = 0;    // yaw, pitch, roll in degrees
    float a = 0, b = 0, c = 0;    // radial distortion
    float d = 0, e = 0;           // optical-centre offsets
    float g = 0, t = 0;           // shear
    float v = 0;                  // horizontal field of view, degrees
    int f = 0;                    // lens format: 0 standard, 2 circular fisheye, 3 full-frame fisheye
    float circleRadius = 0;       // from the crop rectangle: half its shorter side
    float circleCentreX = 0;
    float circleCentreY = 0;
};

struct PanoToolsControlPoint
{
    qint64 first = 0;
    qint64 second = 0;
    float x = 0, y = 0; // in the first picture
    float X = 0, Y = 0; // in the second picture
};

struct PanoToolsPair
{
    int first = 0;
    int second = 0;
    int tag = -1;
    double weight = -1.0;
    PanoLink link; // points1 (y, x) in the first picture, points2 (Y, X) in the second
};

class PanoToolsReader : public QObject
{
    Q_OBJECT

public:
    PanoToolsReader();
    ~PanoToolsReader() override;

    // Reads the script; true when it named at least one picture file. When it names none,
    // the warning for the user is left in warning (and in warnings).
    bool Read(const QString& path, QString* warning = nullptr);
    // Deletes the pairs and the control points and empties every list and text.
    void Clear();

    // The picture a control point's number names in the picture list: past a dummy image the
    // numbers are one too high. The lowest number cannot be lowered without overflowing and
    // stays as it is (it names no picture either way).
    static constexpr qint64 PictureOfNumber(qint64 number, bool dummyImage)
    {
        return dummyImage && number > std::numeric_limits<qint64>::min() ? number - 1 : number;
    }

    QList<PanoToolsImageFile> imageFiles;
    QList<PanoToolsImageParams> imageParams;
    // Control points by ordered picture pair (first, second); only pairs that have points.
    std::map<std::pair<qint64, qint64>, QList<PanoToolsControlPoint>> controlPointGrid;
    QList<PanoToolsPair*> linkedPairs; // owned
    QString scriptPath;
    QString outputFile;
    int hasDummyImage = 0;
    QStringList warnings;

private:
    void ParseImageLine(const QString& line);
    void ParseInputLine(const QString& line);
    void ParseImageFileComment(const QString& line);
    void ParseOutputFileComment(const QString& line);
    void ParseControlPointLine(const QString& line);

    QString ResolvedPath(const QString& name) const;
    // Sets the field named by the token's first character; false for a letter it does not know.
    bool ReadField(PanoToolsImageParams& params, const QString& token) const;

    int m_imageFileCount = 0; // picture files known when the control points are read
};
