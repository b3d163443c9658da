// Text exports of a panorama for outside tools: key-point and match files of a fisheye
// calibration tool, Papywizard shooting positions, PTGui projects and PanoTools scripts.
// Every file is written to a temporary file beside the target and renamed over it only after
// a complete write.

#include "document/PanoDef.h"

#include "document/CLocaleFormat.h"
#include "StitchingKernel.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// 180/π, the factor from the radians of the cameras to the degrees of the script formats.
const double degreesPerRadian = 57.29577951308232;

// Writes the text in the given encoding to path through a temporary file.
bool saveText(const QString& path, const QByteArray& bytes, QString* errorText)
{
    // Leaving before commit() lets the destructor drop the temporary file, so a failure at any
    // step of the chain keeps whatever stood at path before.
    QSaveFile file(path);
    // A failed flush (a full disk) is checked on its own: the commit would not report it.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        if (errorText)
            *errorText = PanoDef::tr("Can not write the file %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// What the exports read of one picture; zero values for a record that no longer exists.
struct PictureValues
{
    QString path;
    int width = 0;
    int height = 0;
    int lensModel = 0;
    double fisheyeRadius = 0.0;
    double coffX = 0.0;
    double coffY = 0.0;
    float focal35mm = 0.0f;
};

// The fisheye circle of a record, whether the record gives it through accessors or fields.
template <typename P>
auto circleOf(const P& p, double& r, double& x, double& y, int) -> decltype(p.fisheyeRadius(), void())
{
    r = p.fisheyeRadius();
    x = p.fisheyeCoffX();
    y = p.fisheyeCoffY();
}
// The caller passes a literal 0, for which the overload taking int is the better match. When
// fisheyeRadius is not callable, that overload drops out during substitution and the 0 converts to
// long, which selects this one.
template <typename P>
auto circleOf(const P& p, double& r, double& x, double& y, long) -> decltype(double(p.fisheyeRadius), void())
{
    r = p.fisheyeRadius;
    x = p.fisheyeCoffX;
    y = p.fisheyeCoffY;
}

PictureValues pictureValues(const PanoDef& d, int i)
{
    PictureValues v;
    const ImageDef* p = d.pictures[i].data();
    if (!p)
        return v;
    v.path = p->FilePath();
    v.width = p->Width();
    v.height = p->Height();
    v.lensModel = p->LensModel();
    circleOf(*p, v.fisheyeRadius, v.coffX, v.coffY, 0);
    v.focal35mm = p->Focal35mm();
    return v;
}

const Camera& cameraOf(const PanoDef& d, int i)
{
    // The result is a reference, so the fallback has to outlive the call. It serves pictures
    // beyond the end of the camera list; i must not be negative.
    static const Camera neutral;
    return i < d.cameras.size() ? d.cameras[i] : neutral;
}

// Focal length in pixels of the full-size picture from its 35 mm equivalent (single precision).
float focalPixels(const PictureValues& v)
{
    // 36 is the width of a 35 mm film frame in millimetres. A 50 mm equivalent on a picture 6000
    // pixels wide gives 50 * 6000 / 36 = 8333.3 pixels.
    return v.focal35mm * static_cast<float>(v.width) / 36.0f;
}

// ---- fisheye calibration ----

struct KeyList
{
    // The position in this vector is the key's number in the match file, so points are appended
    // and not reordered or removed.
    std::vector<std::pair<float, float>> points; // (x, y)

    // Returns the number of the point, adding it when it is new, so a point used in several pairs
    // gets one key. With (10, 20), (30, 40) and (10, 20) again, the results are 0, 1 and 0.
    int indexOf(float x, float y)
    {
        for (size_t k = 0; k < points.size(); ++k) {
            if (std::fabs(double(points[k].first) - x) <= 1e-12
                && std::fabs(double(points[k].second) - y) <= 1e-12)
                return int(k);
        }
        points.emplace_back(x, y);
        return int(points.size()) - 1;
    }
};

QByteArray keyFileText(const KeyList& keys)
{
    // The header gives the number of keys and the descriptor length. Each key must then carry 128
    // descriptor values, written below as 6 lines of 20 zeros and one of 8: 6 * 20 + 8 = 128.
    QString text = QStringLiteral("%1 128\n").arg(keys.points.size());
    QString zeros20;
    for (int k = 0; k < 20; ++k)
        zeros20 += " 0";
    for (const auto& p : keys.points) {
        // The row goes first: y is written before x, the reverse of the order in KeyList.
        text += gText(p.second) + " " + gText(p.first) + " 0.00 0.000\n";
        for (int line = 0; line < 6; ++line)
            text += zeros20 + "\n";
        text += " 0 0 0 0 0 0 0 0\n";
    }
    return text.toLocal8Bit();
}

// The key file beside a picture: its extension (any case) replaced by ".key", or ".key"
// appended when it has none. Empty when that would be the picture itself.
QString keyFilePath(const QString& picture)
{
    // suffix() is the part after the last dot, and the dot itself is kept: "a.b.jpg" becomes
    // "a.b.key".
    const QFileInfo info(picture);
    const QString suffix = info.suffix();
    QString path = suffix.isEmpty() ? picture + ".key"
                                    : picture.left(picture.size() - suffix.size()) + "key";
    // Ignoring case also catches "x.KEY", which names the same file as "x.key" on a file system
    // that does not tell case apart.
    if (path.compare(picture, Qt::CaseInsensitive) == 0)
        return QString();
    return path;
}

} // namespace

bool PanoDef::ExportFisheyeCalibration(QString* errorText) const
{
    const int n = pictures.size();
    if (n == 0) {
        if (errorText)
            *errorText = tr("The panorama has no pictures.");
        return false;
    }
    std::vector<PictureValues> values;
    for (int i = 0; i < n; ++i)
        values.push_back(pictureValues(*this, i));
    // The match, list and parameter files go to the folder of the first picture, while each key
    // file goes beside its own picture.
    const QDir folder(QFileInfo(values[0].path).absolutePath());

    // Every picture needs a key file of its own: nothing is written when one would replace a
    // picture or two pictures would share one.
    QStringList keyPaths;
    for (int i = 0; i < n; ++i) {
        const QString keyPath = keyFilePath(values[i].path);
        if (keyPath.isEmpty()) {
            if (errorText)
                *errorText = tr("The key file of %1 would replace the picture.").arg(values[i].path);
            return false;
        }
        const QString absolute = QFileInfo(keyPath).absoluteFilePath();
        for (int j = 0; j < i; ++j) {
            // "a.jpg" and "a.tif" in one folder both lead to "a.key". Absolute paths are compared
            // so that a relative and a full spelling of one file match.
            if (QFileInfo(keyPaths[j]).absoluteFilePath() == absolute) {
                if (errorText)
                    *errorText = tr("The pictures %1 and %2 would share the key file %3.")
                                     .arg(values[j].path, values[i].path, keyPath);
                return false;
            }
        }
        keyPaths << keyPath;
    }
    // Filled while the matches are written, because that is when points receive their numbers. The
    // key files can therefore be written only after the whole pair loop.
    std::vector<KeyList> keys(n);

    QString matches;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (j == i)
                continue;
            // Both (i, j) and (j, i) are visited, each with its own stored link, so a pair stored
            // in both directions gives two blocks.
            const PanoLink link = links.valueCopy(i, j);
            const int count = link.points1.cols;
            // The header of a block announces count lines, and each line needs a column in both
            // matrices; a link that can't supply them is left out whole.
            if (count <= 0 || link.points2.cols < count)
                continue;
            matches += QStringLiteral("%1 %2\n%3\n").arg(i).arg(j).arg(count);
            for (int k = 0; k < count; ++k) {
                // Row 1 of a point matrix is x and row 0 is y, hence the swapped row numbers.
                const int a = keys[i].indexOf(float(link.points1.at(1, k)), float(link.points1.at(0, k)));
                const int b = keys[j].indexOf(float(link.points2.at(1, k)), float(link.points2.at(0, k)));
                matches += QStringLiteral("%1 %2\n").arg(a).arg(b);
            }
        }
    }
    if (!saveText(folder.filePath("matches.init.txt"), matches.toLocal8Bit(), errorText))
        return false;

    QString list;
    // One line per picture, in the same order as the picture numbers used in the match file: path,
    // 1 for lens model 1 or else 0, and focal length in pixels.
    for (int i = 0; i < n; ++i)
        list += values[i].path + " " + (values[i].lensModel == 1 ? "1" : "0") + " "
                + gText(focalPixels(values[i])) + "\n";
    if (!saveText(folder.filePath("list.txt"), list.toLocal8Bit(), errorText))
        return false;
    for (int i = 0; i < n; ++i) {
        // The first failure ends the export; files committed before it stay on disk.
        if (!saveText(keyPaths[i], keyFileText(keys[i]), errorText))
            return false;
    }

    for (int i = 0; i < n; ++i) {
        const PictureValues& v = values[i];
        if (v.lensModel != 1)
            continue;
        // The centre is written as an offset from the middle of the picture, the form in which the
        // record holds it; scriptPicture adds half the size to get pixel positions.
        const QString text = "FisheyeCenter: " + gText(v.coffX) + " " + gText(v.coffY) + "\n"
                             + "FisheyeRadius: " + gText(v.fisheyeRadius) + "\n"
                             + "FisheyeAngle: 180\n" + "FisheyeFocal: " + gText(focalPixels(v))
                             + "\n";
        // Returning from inside the loop means the first fisheye picture speaks for the whole
        // panorama. Without one, no parameter file is written and the export still succeeds.
        return saveText(folder.filePath("fisheye_params.txt"), text.toLocal8Bit(), errorText);
    }
    return true;
}

bool PanoDef::ExportPapywizard(const QString& path, QString* errorText) const
{
    // These values are written as they stand when there are no cameras: factor 1, one shot per
    // position, an empty lens type and focal length 1.
    double coef = 1.0;
    int nbPicts = 1;
    QString lensType;
    double focal = 1.0;
    if (!cameras.isEmpty()) {
        const ImageDef* first = pictures.isEmpty() ? nullptr : pictures.first().data();
        // A crop factor not known yet (0) counts as 35 mm film.
        if (first && first->info.cropFactor > 0.0)
            coef = first->info.cropFactor;
        // The first stack stands for the whole panorama: its size is given as the number of
        // bracketed shots.
        if (!stacks.isEmpty())
            nbPicts = stacks.first().size();
        const Camera& camera = cameras.first();
        lensType = camera.model == 1 ? "fisheye" : "standard";
        if (camera.model == 0)
            focal = camera.f / camera.pixelsPer35mm;
        else if (camera.model == 1)
            focal = 2.0 * camera.fisheye_radius / camera.pixelsPer35mm / camera.f;
    }
    const QString identity = applicationIdentity();
    QString t;
    t += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    t += "<papywizard version=\"a\">\n";
    t += "\t<header>\n";
    t += "\t\t<general>\n";
    t += "\t\t\t<title>\n";
    t += "\t\t\t\tPapywizard file exported from " + identity + "\n";
    t += "\t\t\t</title>\n";
    t += "\t\t\t<comment>\n";
    t += "\t\t\t\tGenerated by " + identity + "\n";
    t += "\t\t\t</comment>\n";
    t += "\t\t</general>\n";
    t += "\t\t<shooting>\n";
    t += "\t\t</shooting>\n";
    t += "\t\t<camera>\n";
    t += "\t\t\t<sensor coef=\"" + gText(coef) + "\"/>\n";
    t += "\t\t\t<bracketing intent=\"exposure\" nbPicts=\"" + QString::number(nbPicts) + "\"/>\n";
    t += "\t\t</camera>\n";
    t += "\t\t<lens type=\"" + lensType + "\">\n";
    t += "\t\t\t<focal>\n";
    // Dividing by the crop factor turns the 35 mm equivalent into the real focal length: 50 with a
    // factor of 1.6 is written as 31.25.
    t += "\t\t\t\t" + gText(focal / coef) + "\n";
    t += "\t\t\t</focal>\n";
    t += "\t\t</lens>\n";
    t += "\t</header>\n";
    t += "\t<shoot>\n";
    for (const QVector<int>& stack : stacks) {
        for (int k = 0; k < stack.size(); ++k) {
            const int p = stack[k];
            // A skipped index still uses up its bracket number, because k counts places in the
            // stack. With 6 cameras, the stack {9, 4} writes one picture with bracket 2 and id 5.
            if (p < 0 || p >= cameras.size())
                continue;
            double yaw, pitch, roll;
            yawPitchRollFromRotation(cameras[p].rotation, yaw, pitch, roll);
            t += "\t\t<pict bracket=\"" + QString::number(k + 1) + "\" id=\"" + QString::number(p + 1)
                 + "\">\n";
            t += "\t\t\t<position yaw=\"" + gText(yaw / M_PI * 180.0) + "\" pitch=\""
                 + gText(pitch / M_PI * 180.0) + "\" roll=\"" + gText(roll / M_PI * 180.0) + "\"/>\n";
            t += "\t\t</pict>\n";
        }
    }
    t += "\t</shoot>\n";
    t += "</papywizard>\n";
    // UTF-8 has to match the encoding declared in the first line of the XML; the other exports
    // write the local 8-bit encoding.
    return saveText(path, t.toUtf8(), errorText);
}

// ---- PTGui and PanoTools ----

namespace {

// The values of one picture's script line, already formatted as text. Both crop texts stay empty
// unless the lens is a fisheye, so they can be appended without a test.
struct ScriptPicture
{
    QString v, f, crop, scrop, b, yaw, pitch, roll;
    int width = 0, height = 0;
    QString path;
};

ScriptPicture scriptPicture(const PanoDef& d, int i)
{
    const PictureValues pv = pictureValues(d, i);
    const Camera& camera = cameraOf(d, i);
    ScriptPicture s;
    s.width = pv.width;
    s.height = pv.height;
    s.path = pv.path;
    if (pv.lensModel == 0) {
        // The horizontal field of view is 2 * atan(width / 2f), and the constant is 2 * 180/π. A
        // width of 4000 with f = 2000 gives atan(1) * 114.59 = 90 degrees.
        s.v = gText(std::atan(pv.width / (camera.f * 2.0)) * 114.59155902616465);
        s.f = "0";
    } else if (pv.lensModel == 1) {
        // f is the full angle across the circle: written in degrees, so importing it gives f back.
        s.v = gText(camera.f * degreesPerRadian);
        const double w = pv.width, h = pv.height;
        // Format 3 is chosen when the picture's diagonal fits within the circle's diameter, 2
        // otherwise. For 4000 x 3000 the diagonal is 5000, so a radius of 2500 gives 3 and a
        // radius of 1500 gives 2. The circle's offset plays no part.
        s.f = (w * w + h * h <= 4.0 * pv.fisheyeRadius * pv.fisheyeRadius) ? "3" : "2";
        // The offsets are relative to the picture's middle, so half the size moves them to pixel
        // positions. With width 4000, offset 10 and radius 1500, left is 510 and right is 3510.
        const double left = pv.coffX - pv.fisheyeRadius + double(0.5f * pv.width);
        const double right = pv.coffX + pv.fisheyeRadius + double(0.5f * pv.width);
        const double top = pv.coffY - pv.fisheyeRadius + double(0.5f * pv.height);
        const double bottom = pv.coffY + pv.fisheyeRadius + double(0.5f * pv.height);
        // The C form, used for PTGui, cuts each edge to a whole number towards zero; the S form,
        // used for PanoTools, keeps the fractions. Both list left, right, top, bottom.
        s.crop = QStringLiteral(" C%1,%2,%3,%4")
                     .arg(qint64(left)).arg(qint64(right)).arg(qint64(top)).arg(qint64(bottom));
        s.scrop = " S" + gText(left) + "," + gText(right) + "," + gText(top) + "," + gText(bottom);
    } else {
        // Other lens models have no conversion here and are written as a plain lens with a fixed
        // 50-degree view.
        s.v = "50";
        s.f = "0";
    }
    s.b = gText(camera.k1);
    double yaw, pitch, roll;
    yawPitchRollFromRotation(camera.rotation, yaw, pitch, roll);
    s.yaw = gText(yaw * degreesPerRadian);
    s.pitch = gText(pitch * degreesPerRadian);
    s.roll = gText(roll * degreesPerRadian);
    return s;
}

// The path is passed separately from s because each export writes its own form of separators.
QString imgfileLine(const ScriptPicture& s, const QString& path)
{
    return QStringLiteral("#-imgfile %1 %2 \"").arg(s.width).arg(s.height) + path + "\"\n";
}

QString panoramaLine(const PanoDef& d)
{
    // The longitude span of the crop is taken only for projections that keep verticals; others get
    // the full 360 degrees. A crop from -1 to 1 radian gives v114.59. The projection object must
    // be set.
    if (!d.projectionObject->keepsVerticals())
        return QStringLiteral("p w2000 h1000 f2 v360 u20 n\"PSD_mask\"\n");
    double lonMin, lonMax, latMin, latMax;
    d.XYnCropToThetaPhiCrop(d.xnMin, d.xnMax, d.ynMin, d.ynMax, lonMin, lonMax, latMin, latMax);
    return "p w2000 h1000 f2 v" + gText((lonMax - lonMin) * degreesPerRadian) + " u20 n\"PSD_mask\"\n";
}

const char* const inactiveLines = "#-cpinactive\n#-imginactive\n#-previewinactive\n#-morphcp\n#-nooptcp\n";

} // namespace

// pictureOffset is the script number of picture 0: 1 for PTGui, where a dummy image takes number
// 0, and 0 for PanoTools.
void PanoDef::WriteControlPoints(QTextStream& out, int pictureOffset) const
{
    const int n = pictures.size();
    int counter = 0;
    for (int i = 0; i < n; ++i) {
        // Starting at i + 1 writes each pair once; the reverse link holds the same points mirrored
        // and would repeat them.
        for (int j = i + 1; j < n; ++j) {
            if (linkPointCounts.valueCopy(i, j) == 0)
                continue;
            const PanoLink link = links.valueCopy(i, j);
            const int m = std::min(link.points1.cols, link.points2.cols);
            for (int k = 0; k < m; ++k) {
                // Coordinates are rounded to whole pixels. Lower-case x and y belong to picture i,
                // upper-case X and Y to picture j.
                out << cLocaleFormat("c n%d N%d x%.0f y%.0f X%.0f Y%.0f t0\n", i + pictureOffset,
                                     j + pictureOffset, link.points1.at(1, k), link.points1.at(0, k),
                                     link.points2.at(1, k), link.points2.at(0, k));
                out << "# Control Point No " << counter << ":-1\n";
                // The number runs on across pairs and does not restart with each one.
                ++counter;
            }
        }
    }
}

bool PanoDef::ExportPTGui(const QString& path, QString* errorText) const
{
    const int n = pictures.size();
    QString text;
    QTextStream out(&text);
    out << "# ptGui project file\n\n";
    out << "#-fileversion 9\n#-jpegquality 90\n#-previewwidth 250\n#-previewheight 38\n";
    if (projectionObject->keepsVerticals()) {
        double lonMin, lonMax, latMin, latMax;
        XYnCropToThetaPhiCrop(xnMin, xnMax, ynMin, ynMax, lonMin, lonMax, latMin, latMax);
        const float larger = std::max(float(std::fabs(latMax)), float(std::fabs(latMin)));
        // The view is taken as symmetric about the horizon, so the latitude farther from it is
        // doubled. Latitudes from -0.3 to 0.5 give 1.0 radian, written as 57.3 degrees.
        const float doubled = larger * 2.0f;
        out << "#-vfov " << gText(double(doubled) * degreesPerRadian) << "\n";
    } else {
        out << "#-vfov 180\n";
    }
    out << "#-fixaspect 1\n#-outputfile \n#-ccdcrop 1\n#-hasbeenoptimized 1\n#-morphmode 2\n";
    out << "#-imgrotate" << QString(n, '0') << "\n";
    out << "# Panorama settings:\n" << panoramaLine(*this) << "m g1 i0 f0\n\n";
    out << "# input images:\n";
    for (int i = 0; i < n; ++i) {
        const ScriptPicture s = scriptPicture(*this, i);
        const QString cleaned = QDir::cleanPath(s.path);
        // The dummy image becomes image 0 and carries the shared lens values. The first real
        // picture refers back to it with "=0" for its lens terms, and later pictures do so for d,
        // e, g and t while giving their own v and b.
        if (i == 0) {
            out << "#-dummyimage\n";
            out << "# The following line contains a 'dummy image' containing some global parameters "
                   "for the project\n";
            out << "o w1 h1 y0 r0 p0 v" << s.v << " a0 b" << s.b << " c0 f" << s.f
                << " d0 e0 g0 t0" << s.crop << "\n";
            out << imgfileLine(s, cleaned);
            out << "o f" << s.f << " y" << s.yaw << " r" << s.roll << " p" << s.pitch
                << " v=0 a=0 b=0 c=0 d=0 e=0 g=0 t=0" << s.crop << "\n";
        } else {
            out << imgfileLine(s, cleaned);
            out << "o f" << s.f << " y" << s.yaw << " r" << s.roll << " p" << s.pitch << " v" << s.v
                << " a0 b" << s.b << " c0 d=0 e=0 g=0 t=0" << s.crop << "\n";
        }
    }
    out << "\n# Control points:\n";
    WriteControlPoints(out, 1);
    out << "\n" << inactiveLines << "\n# optimizer:\n";
    out << "v v b";
    // Numbering starts at 2 because 0 is the dummy and 1 the first picture, whose angles are left
    // out and so stay fixed as the anchor.
    for (int k = 2; k <= n; ++k)
        out << " v" << k << " b" << k << " y" << k << " r" << k << " p" << k;
    out << "\n";
    // The stream buffers its output; without the flush, text could lack its end when it is
    // converted below.
    out.flush();
    return saveText(path, text.toLocal8Bit(), errorText);
}

bool PanoDef::ExportPanoTools(const QString& path, bool ptoVariant, QString* errorText) const
{
    const int n = pictures.size();
    QString text;
    QTextStream out(&text);
    out << "# Script file for Panorama Tools stitcher\n# Created by Velmora Pro\n";
    if (!ptoVariant)
        out << "# ProjectFileVersion 3.0.2\n# ProjectStatusCode: 200\n";
    out << "\n#-jpegquality 90\n#-previewwidth 250\n#-previewheight 38\n#-ReferenceImage 0\n";
    out << "# Panorama settings:\n" << panoramaLine(*this);
    out << "# Stitcher mode settings: (modify as needed)\nm i1 g1\n\n";
    out << "# Source Image File Data:\n";
    for (int i = 0; i < n; ++i) {
        const ScriptPicture s = scriptPicture(*this, i);
        // The pto variant gets cleaned paths with forward slashes, the other one backslashes.
        const QString written = ptoVariant ? QDir::cleanPath(s.path) : QString(s.path).replace('/', '\\');
        out << imgfileLine(s, written);
        // There is no dummy image here, so each picture states all its values and none refers to
        // another.
        out << "o f" << s.f << " y" << s.yaw << " r" << s.roll << " p" << s.pitch << " v" << s.v
            << " a0 b" << s.b << " c0 d0 e0 g0 t0" << s.scrop << "\n";
    }
    out << "\n# Control Point Information:\n# (Do not re-order these)\n";
    WriteControlPoints(out, 0);
    out << "\n" << inactiveLines << "\n# Optimizer Settings Information:\n";
    out << "v v b";
    // Pictures count from 0 in this format; starting at 1 leaves picture 0 as the fixed one.
    for (int k = 1; k < n; ++k)
        out << " v" << k << " b" << k << " y" << k << " r" << k << " p" << k;
    out << "\n";
    out.flush();
    return saveText(path, text.toLocal8Bit(), errorText);
}
