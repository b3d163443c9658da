#include "project/CameraPreset.h"

#include "document/OptimOptions.h"
#include "project/PanoVideoDatas.h"
#include "ZXmlChecks.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>

// The preset bundle lives in this static library; its registration has to be pulled in by an
// object file that every user of the presets links.
static void initCameraPresets()
{
    Q_INIT_RESOURCE(videokernel);
}

static void cleanupCameraPresets()
{
    Q_CLEANUP_RESOURCE(videokernel);
}

namespace {

struct CameraPresetRegistration {
    CameraPresetRegistration() { initCameraPresets(); }
    ~CameraPresetRegistration() { cleanupCameraPresets(); }
} cameraPresetRegistration;

const QString kYes = QStringLiteral("yes");
const QString kPano = QStringLiteral("pano");

void readText(const QDomElement& e, const char* attribute, QString& member)
{
    if (e.hasAttribute(QLatin1String(attribute)))
        member = e.attribute(QLatin1String(attribute));
}

void readFlag(const QDomElement& e, const char* attribute, bool& member)
{
    if (e.hasAttribute(QLatin1String(attribute)))
        member = e.attribute(QLatin1String(attribute)) == kYes;
}

// Unparsable numbers give 0.
void readReal(const QDomElement& e, const char* attribute, float& member)
{
    if (e.hasAttribute(QLatin1String(attribute)))
        member = e.attribute(QLatin1String(attribute)).toFloat();
}

void readInt(const QDomElement& e, const char* attribute, int& member)
{
    if (e.hasAttribute(QLatin1String(attribute)))
        member = e.attribute(QLatin1String(attribute)).toInt();
}

int sharedScope(const QString& scope)
{
    return scope == kPano ? 2 : 0;
}

} // namespace

CameraPreset::CameraPreset()
    : name(QStringLiteral("No name")),
      lensType(QStringLiteral("fisheye")),
      focal(-1.0f),
      focalOptimize(true),
      focalScope(kPano),
      k1(0.0f),
      k2(0.0f),
      k3(0.0f),
      distoOptimize(true),
      distoScope(kPano),
      distoLevel(2),
      offsetOptimize(true),
      offsetScope(QStringLiteral("image"))
{
}

bool CameraPreset::read(const QString& path)
{
    // A preset that cannot be taken is left out, with its path and the reason on the standard
    // error and in the log (once for the file as it is).
    const auto refuse = [&path](const QString& problem) {
        zxml::logRefusedFile(QStringLiteral("The camera preset"), path, problem);
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(file.errorString());
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty())
        return refuse(QStringLiteral("the file is empty"));
    // A document nested too deep for the tree builder is refused before a tree is built; one
    // saved as UTF-16 or UTF-32 reads as its UTF-8 copy, one in another encoding as its XML
    // declaration names it.
    QString problem;
    const QString text = zxml::documentText(bytes, &problem);
    if (problem.isEmpty())
        problem = zxml::documentProblem(text);
    if (!problem.isEmpty())
        return refuse(problem);
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(text, &message, &line, &column))
        return refuse(QStringLiteral("%1 (line %2, column %3)").arg(message).arg(line).arg(column));
    const QDomElement root = doc.documentElement();
    if (root.isNull())
        return refuse(QStringLiteral("it has no root element"));
    readText(root, "name", name);

    const QDomElement parameters = root.firstChildElement(QStringLiteral("parameters"));
    if (parameters.isNull())
        return refuse(QStringLiteral("it has no \"parameters\" element"));

    const QDomElement lens = parameters.firstChildElement(QStringLiteral("lens"));
    if (!lens.isNull())
        readText(lens, "type", lensType);

    const QDomElement focalElement = parameters.firstChildElement(QStringLiteral("focal"));
    if (!focalElement.isNull()) {
        readReal(focalElement, "value", focal);
        readFlag(focalElement, "optimize", focalOptimize);
        readText(focalElement, "scope", focalScope);
    }

    const QDomElement disto = parameters.firstChildElement(QStringLiteral("disto"));
    if (!disto.isNull()) {
        readFlag(disto, "optimize", distoOptimize);
        readText(disto, "scope", distoScope);
        readInt(disto, "level", distoLevel);
        readReal(disto.firstChildElement(QStringLiteral("k1")), "value", k1);
        readReal(disto.firstChildElement(QStringLiteral("k2")), "value", k2);
        readReal(disto.firstChildElement(QStringLiteral("k3")), "value", k3);
    }

    const QDomElement offset = parameters.firstChildElement(QStringLiteral("offset"));
    if (!offset.isNull()) {
        readFlag(offset, "optimize", offsetOptimize);
        readText(offset, "scope", offsetScope);
    }
    return true;
}

void CameraPreset::applyTo(OptimOptions& options, VideoLens& lens) const
{
    const bool fisheye = lensType == QLatin1String("fisheye");
    lens.model = fisheye ? 1 : 0;
    lens.focal = focal > 0.0f ? focal : (fisheye ? 15.0f : 50.0f);
    lens.k1 = k1;
    lens.k2 = k2;
    lens.k3 = k3;

    options.Fscope = sharedScope(focalScope);
    options.Dscope = sharedScope(distoScope);
    options.Oscope = sharedScope(offsetScope);
    options.FocalHandling = focalOptimize ? 1 : 0;
    if (!distoOptimize || distoLevel <= 0)
        options.DistoHandling = 0;
    else if (distoLevel == 1)
        options.DistoHandling = 1;
    else if (distoLevel == 3)
        options.DistoHandling = 7;
    else
        options.DistoHandling = 3;
    options.OffsetsHandling = offsetOptimize ? 8 : 0;
    // The preset is the lens the user chose: the detection must not choose the lens settings
    // again from the pictures.
    options.automaticSettings = false;
}
