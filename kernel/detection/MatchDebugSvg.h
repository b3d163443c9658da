#pragma once
// Pictures for inspecting what the epipolar model sees of one picture pair: SVG documents that
// place the two pictures side by side (the first at x = 0, the second shifted right by its
// width) and draw over them. Nothing in the system calls them; they change nothing but the file
// they write. A file that cannot be written is left as it was, silently.

#include <QString>

class Camera;
class ZMatrix;

// Every match (row k of the n x 3 unit-ray sets X1 and X2) as a line from its point in the first
// picture to its point in the second: green when its epipolarError under E is at most the
// threshold (drawn when drawInliers is set), red otherwise (drawn when drawOutliers is set).
void writeMatchesSvg(const QString& href1, const QString& href2, const Camera& camera1,
                     const Camera& camera2, const ZMatrix& E, const ZMatrix& X1, double threshold,
                     const ZMatrix& X2, const QString& fileName, bool drawInliers,
                     bool drawOutliers);

// Six pairs of corresponding epipolar curves of E, one colour per pair.
void writeEpipolarCurvesSvg(const QString& href1, const QString& href2, const Camera& camera1,
                            const Camera& camera2, const ZMatrix& E, const QString& fileName);
