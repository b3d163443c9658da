#pragma once
// The "pano" element: the XML form of a whole panorama definition, the root of XML project
// files and the reference panorama inside video projects. Also the sub-elements the video
// project reuses for its keyframed transitions (camera, colour, levels, mask points, projection)
// and list readers that take picture names, matched pairs and stacks from a project without
// building a definition.
//
// Writers add attributes and children to the element open in the stream; readers are given the
// element. Readers never fail: a missing value keeps the field (a real passing through its
// six-digit text), unparsable numbers read as 0 and unknown content is ignored. Indices that do
// not fit the definition (matches, mask points, stacks, layer entries) are skipped with a
// warning in the log.

#include <QDir>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include "document/MaskPoint.h"

class Camera;
class ColorHistogram;
class ColorTrf;
class PanoDef;
class QDomElement;
class QXmlStreamWriter;
class ZProjection;

namespace PanoDefXml {

void Write(QXmlStreamWriter& xml, const QDir& baseFolder, const PanoDef& def,
           const QMap<QString, QString>& pathSubstitutions);
void Read(const QDomElement& pano, const QDir& baseFolder, PanoDef& def);

void WriteCamera(QXmlStreamWriter& xml, const Camera& camera);
void ReadCamera(const QDomElement& element, Camera& camera);
void WriteColorHisto(QXmlStreamWriter& xml, const ColorHistogram& histogram);
void ReadColorHisto(const QDomElement& element, ColorHistogram& histogram);
void WriteColor(QXmlStreamWriter& xml, const ColorTrf& color);
void ReadColor(const QDomElement& element, ColorTrf& color);
void WritePoint(QXmlStreamWriter& xml, const QVector<MaskPoint>& points);
void ReadPoint(const QDomElement& element, QVector<MaskPoint>& points);
// The reader may replace the projection object, so it takes the owning pointer.
void WriteProjection(QXmlStreamWriter& xml, const ZProjection& projection, double xnMin,
                     double xnMax, double ynMin, double ynMax);
void ReadProjection(const QDomElement& element, ZProjection*& projection, double& xnMin,
                    double& xnMax, double& ynMin, double& ynMax);

// The "filename" of every picture, as stored.
void ReadImageFilenames(const QDomElement& pano, QStringList& names);
// ("image1", "image2") of every match.
void ReadMatchPairs(const QDomElement& pano, QVector<QPair<int, int>>& pairs);
// Empties stacks, then appends one stack per "stack" element.
void ReadStacks(const QDomElement& pano, QVector<QVector<int>>& stacks);

} // namespace PanoDefXml
