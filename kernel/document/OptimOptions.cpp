#include "document/OptimOptions.h"

#include "document/CLocaleFormat.h"
#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "ZException.h"

#include <QByteArray>
#include <QDataStream>
#include <QDomDocument>
#include <QDomElement>
#include <QTextCodec>
#include <QXmlStreamWriter>

#include <cstdio>
#include <tuple>

namespace {

int intAttribute(const QDomElement& e, const char* name, int current)
{
    return e.attribute(QLatin1String(name), QString::number(current)).toInt();
}

bool boolAttribute(const QDomElement& e, const char* name, bool current)
{
    return intAttribute(e, name, current ? 1 : 0) != 0;
}

float floatAttribute(const QDomElement& e, const char* name, float current)
{
    return e.attribute(QLatin1String(name), gText(current)).toFloat();
}

// The integer parts of a text split at single spaces, empty parts dropped.
QVector<int> integerParts(const QString& text)
{
    QVector<int> values;
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int v = part.toInt(&ok);
        if (ok)
            values.append(v);
    }
    return values;
}

template <typename F>
void forEachOption(F&& f, OptimOptions& o)
{
    // name in XML, name in the old tag form, field
    f("automaticSteps", "automaticSteps", o.automaticSteps);
    f("automaticSettings", "automaticSettings", o.automaticSettings);
    f("focalHandling", "FocalHandling", o.FocalHandling);
    f("distoHandling", "DistoHandling", o.DistoHandling);
    f("offsetsHandling", "OffsetsHandling", o.OffsetsHandling);
    f("multipleVPHandling", "MultipleVPHandling", o.MultipleVPHandling);
    f("yprScope", "Rscope", o.Rscope);
    f("focalScope", "Fscope", o.Fscope);
    f("distoScope", "Dscope", o.Dscope);
    f("offsetScope", "Oscope", o.Oscope);
    f("hScope", "Hscope", o.Hscope);
    f("optLG", "optLG", o.optLG);
    f("useGO", "useGO", o.useGO);
    f("matrixLG", "matrixLG", o.matrixLG);
    f("gridLG", "gridLG", o.gridLG);
    f("optFinal1", "optFinal1", o.optFinal1);
    f("optLens1", "optLens1", o.optLens1);
    f("optLens2", "optLens2", o.optLens2);
    f("stepGeomAnalysis", "stepGeomAnalysis", o.stepGeomAnalysis);
    f("cleanPoints", "cleanPoints", o.cleanPoints);
    f("cleanLinks", "cleanLinks", o.cleanLinks);
    f("cbpMode", "cbpMode", o.cbpMode);
    f("cbpThreshold", "cbpThreshold", o.cbpThreshold);
    f("cbpLimit", "cbpLimit", o.cbpLimit);
    f("cbpLinkThreshold", "cbpLinkThreshold", o.cbpLinkThreshold);
    f("matLGMode", "matLGMode", o.matLGMode);
    f("matLGRow", "matLGRow", o.matLGRow);
    f("matLGStack", "matLGStack", o.matLGStack);
    f("matLG360", "matLG360", o.matLG360);
    f("matLGOverlapping", "matLGOverlapping", o.matLGOverlapping);
    f("gaMode", "gaMode", o.gaMode);
    f("calibratedRig", "calibratedRig", o.calibratedRig);
}

QString valueText(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }
QString valueText(int v) { return QString::number(v); }
QString valueText(float v) { return gText(v); }

void readValue(const QString& text, bool& field) { field = text.trimmed().toInt() != 0; }
void readValue(const QString& text, int& field) { field = text.trimmed().toInt(); }
void readValue(const QString& text, float& field) { field = text.trimmed().toFloat(); }

} // namespace

OptimOptions::OptimOptions()
{
    cam_focal = {0.0f};
    Reset();
}

void OptimOptions::Reset()
{
    const QVector<float> keptPositions = cam_positions;
    const auto keptMatLinks = matLGLink;
    const QVector<QVector<int>> keptHardlinks = hardlinks;
    double keptPair[8];
    std::copy(std::begin(detectPairParameters), std::end(detectPairParameters), keptPair);
    const int keptPreset = preset;

    selectedPictures.clear();
    otherPictures.clear();
    neighbourRounds = 2;
    cam_focalProvided = false;
    cam_focal = {0.0f};
    cam_distortionProvided = false;
    cam_k1 = cam_k2 = cam_k3 = 0.0f;
    cam_positionProvided = false;
    focalFlag = positionFlag = rmsOnly = stopAfterLG = keepOrientation = false;
    levenbergDampingParameter = 0.01;
    levenbergDampingFactor = 10.0;
    huberThreshold = 1.0;
    temporaryLinksForce = 1;
    cleanTemporaryLinks = true;
    automaticSettings = true;
    automaticSteps = true;
    groupingCriteria = -1;
    FocalHandling = DistoHandling = OffsetsHandling = -1;
    MultipleVPHandling = 0;
    Rscope = 0;
    Fscope = Dscope = Oscope = 2;
    Hscope = 0;
    useGO = optLG = gridLG = matrixLG = cleanPoints = false;
    cbpMode = 0;
    cbpThreshold = 5.0f;
    cbpLimit = 50;
    cbpLinkThreshold = 40.0f;
    cleanLinks = false;
    cleanLinksThreshold = 40.0f;
    stepGeomAnalysis_threshold = 0.1f;
    optFinal1 = optLens1 = optFinal2 = optLens2 = stepGeomAnalysis = calibratedRig = false;
    mergeUnknowns = false;
    resetPositions = true;
    matLGMode = matLGRow = matLGStack = 1;
    matLG360 = false;
    matLGOverlapping = 25.0f;
    geoAnalyse = false;
    gaMode = 0;
    geoDetectPair = false;
    detectPairFirst = detectPairSecond = -1;
    hardlink = false;

    cam_positions = keptPositions;
    matLGLink = keptMatLinks;
    hardlinks = keptHardlinks;
    std::copy(std::begin(keptPair), std::end(keptPair), detectPairParameters);
    preset = keptPreset;
}

void OptimOptions::ApplyPreset(int presetNumber, bool doubleThreshold)
{
    if (presetNumber == 10)
        return;
    preset = presetNumber;
    if (doubleThreshold)
        cbpThreshold *= 2.0f;
}

void OptimOptions::ReadSettings(KernelSettingsReader& reader, const QString& prefix)
{
    automaticSteps = reader.getBool(prefix + "/oo_automaticSteps", automaticSteps);
}

void OptimOptions::WriteSettings(KernelSettingsWriter& writer, const QString& prefix) const
{
    writer.setValue(prefix + "/oo_automaticSteps", QVariant(automaticSteps));
}

void OptimOptions::WriteXml(QXmlStreamWriter& xml) const
{
    if (cam_positionProvided) {
        xml.writeStartElement(QStringLiteral("positions"));
        for (int k = 0; k + 2 < cam_positions.size(); k += 3) {
            xml.writeStartElement(QStringLiteral("position"));
            xml.writeAttribute(QStringLiteral("yaw"), gText(cam_positions[k]));
            xml.writeAttribute(QStringLiteral("pitch"), gText(cam_positions[k + 1]));
            xml.writeAttribute(QStringLiteral("roll"), gText(cam_positions[k + 2]));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    if (hardlink) {
        xml.writeStartElement(QStringLiteral("hardlink"));
        for (const QVector<int>& group : hardlinks) {
            QString text = QStringLiteral(" ");
            for (int index : group)
                text += QString::number(index) + QLatin1Char(' ');
            xml.writeTextElement(QStringLiteral("link"), text);
        }
        xml.writeEndElement();
    }
    if (!matLGLink.isEmpty()) {
        xml.writeStartElement(QStringLiteral("matLGLink"));
        for (const auto& entry : matLGLink) {
            QString text = QStringLiteral(" %1 ").arg(entry.first);
            for (int index : entry.second)
                text += QStringLiteral("%1 ").arg(index);
            xml.writeTextElement(QStringLiteral("link"), text);
        }
        xml.writeEndElement();
    }
    xml.writeStartElement(QStringLiteral("options"));
    forEachOption([&](const char* name, const char*, auto& field) {
        xml.writeAttribute(QLatin1String(name), valueText(field));
    }, const_cast<OptimOptions&>(*this));
    xml.writeEndElement();
}

void OptimOptions::ReadXml(const QDomElement& element)
{
    cam_positionProvided = false;
    cam_positions.clear();
    const QDomElement positions = element.firstChildElement(QStringLiteral("positions"));
    if (!positions.isNull()) {
        cam_positionProvided = true;
        for (QDomElement p = positions.firstChildElement(QStringLiteral("position")); !p.isNull();
             p = p.nextSiblingElement(QStringLiteral("position"))) {
            for (const char* name : {"yaw", "pitch", "roll"})
                cam_positions.append(p.attribute(QLatin1String(name), QStringLiteral("0")).toFloat());
        }
    }

    hardlink = false;
    hardlinks.clear();
    const QDomElement hard = element.firstChildElement(QStringLiteral("hardlink"));
    if (!hard.isNull()) {
        hardlink = true;
        for (QDomElement l = hard.firstChildElement(QStringLiteral("link")); !l.isNull();
             l = l.nextSiblingElement(QStringLiteral("link")))
            hardlinks.append(integerParts(l.text()));
    }

    matLGLink.clear();
    const QDomElement mat = element.firstChildElement(QStringLiteral("matLGLink"));
    if (!mat.isNull()) {
        for (QDomElement l = mat.firstChildElement(QStringLiteral("link")); !l.isNull();
             l = l.nextSiblingElement(QStringLiteral("link"))) {
            QVector<int> values = integerParts(l.text());
            const int picture = values.isEmpty() ? 0 : values.takeFirst();
            matLGLink.append(qMakePair(picture, values));
        }
    }

    const QDomElement options = element.firstChildElement(QStringLiteral("options"));
    forEachOption([&](const char* name, const char*, auto& field) {
        readValue(options.attribute(QLatin1String(name), valueText(field)), field);
    }, *this);
}

QString OptimOptions::WrapInXmlDocument(const QString& name, const QString& text)
{
    QString body = QString::fromUtf8(text.toUtf8());
    const int nul = body.indexOf(QChar(0));
    if (nul >= 0)
        body.truncate(nul);
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + name + QLatin1Char('>')
           + body + QStringLiteral("</") + name + QLatin1Char('>');
}

void OptimOptions::FromOptionsText(const QString& text)
{
    QDomDocument document(QStringLiteral("OptimOptions"));
    document.setContent(WrapInXmlDocument(QStringLiteral("OptimOptions"), text));
    QDomElement element = document.documentElement();
    if (!element.firstChildElement(QStringLiteral("Options")).isNull())
        element = element.firstChildElement();

    if (element.firstChildElement(QStringLiteral("FocalHandling")).isNull()) {
        QString block = text;
        block.remove(QStringLiteral("<Options> "));
        block.remove(QStringLiteral(" </Options>"));
        const QByteArray encoded = block.toLocal8Bit();
        const auto decoded = QByteArray::fromBase64Encoding(encoded.trimmed(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            const QString message = QStringLiteral("The optimizer options of the project can not be decoded.");
            std::printf("%s\n", message.toLocal8Bit().constData());
            throw ZException(message, ZException::sourceLocation("OptimOptions", 719));
        }
        FromLegacyStream(*decoded);
        return;
    }

    forEachOption([&](const char*, const char* tag, auto& field) {
        const QDomElement child = element.firstChildElement(QLatin1String(tag));
        if (!child.isNull())
            readValue(child.text(), field);
    }, *this);
}

void OptimOptions::FromLegacyStream(const QByteArray& bytes)
{
    QDataStream in(bytes);
    qint32 version = 0;
    in >> version;
    if (version == 16 || version == 17) {
        qint32 ignored = 0, focalMode = 0, sharingMode = 0, lensMask = 0, vp = 0;
        qint32 lgMode = 0, lgRow = 0, lgStack = 0, mode = 0, limit = 0;
        bool lg360 = false, grid = false;
        double overlap = 0.0, threshold = 0.0, linkThreshold = 0.0;
        in >> ignored >> focalFlag >> positionFlag;
        if (version == 16)
            in >> grid;
        in >> focalMode >> sharingMode >> lensMask >> vp >> optLG >> useGO >> matrixLG >> lgMode
           >> lgRow >> lgStack >> lg360 >> overlap;
        if (version == 17)
            in >> grid;
        in >> optFinal1 >> optLens1 >> cleanPoints >> mode >> threshold >> limit >> linkThreshold
           >> optFinal2 >> optLens2;
        gridLG = grid;
        MultipleVPHandling = vp;
        matLGMode = lgMode;
        matLGRow = lgRow;
        matLGStack = lgStack;
        matLG360 = lg360;
        matLGOverlapping = float(overlap);
        cbpMode = mode;
        cbpThreshold = float(threshold);
        cbpLimit = limit;
        cbpLinkThreshold = float(linkThreshold);
        Fscope = focalMode == 1 ? 2 : 0;
        Dscope = Oscope = sharingMode == 1 ? 2 : 0;
        Rscope = 0;
        Hscope = 0;
        FocalHandling = -1;
        DistoHandling = lensMask | 1 | 2 | 4;
        OffsetsHandling = lensMask | 8;
    } else if (version <= 15) {
        qint32 presetType = 0;
        in >> presetType;
        ApplyPreset(presetType, false);
    }
    optFinal2 = false;
}

bool OptimOptions::operator==(const OptimOptions& o) const
{
    auto fields = [](const OptimOptions& r) {
        return std::tie(r.automaticSteps, r.automaticSettings, r.FocalHandling, r.DistoHandling,
                        r.OffsetsHandling, r.MultipleVPHandling, r.Rscope, r.Fscope, r.Dscope,
                        r.Oscope, r.Hscope, r.optLG, r.useGO, r.matrixLG, r.gridLG, r.optFinal1,
                        r.optLens1, r.optLens2, r.stepGeomAnalysis, r.cleanPoints, r.cleanLinks,
                        r.cbpMode, r.cbpThreshold, r.cbpLimit, r.cbpLinkThreshold, r.matLGMode,
                        r.matLGRow, r.matLGStack, r.matLG360, r.matLGOverlapping, r.gaMode,
                        r.calibratedRig, r.cam_positionProvided, r.cam_positions, r.hardlink,
                        r.hardlinks, r.matLGLink, r.rmsOnly, r.resetPositions, r.optFinal2,
                        r.preset);
    };
    return fields(*this) == fields(o);
}
