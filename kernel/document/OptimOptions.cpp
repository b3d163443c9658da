/*
 * Fills, compares, describes and stores the option set of the optimizer. Values come from Reset,
 * from a numbered preset, from an automatic choice based on the pictures, or from settings, XML or
 * old project text. One table of names and fields drives the XML writer, the XML reader and the
 * tag reader, which keeps them in step. Old project text enters through FromOptionsText, which
 * reads tags or decodes base64 for FromLegacyStream, and that may end in ApplyPreset. ApplyPreset
 * starts from Reset, whereas the readers change fields on top of what the object already holds.
 */
#include "document/OptimOptions.h"

#include "document/CLocaleFormat.h"
#include "KernelSettingsReader.h"
#include "KernelSettingsWriter.h"
#include "ZException.h"
#include "ZSettingsManager.h"
#include "records/ImageDef.h"
#include "records/StackDef.h"

#include <QByteArray>
#include <QDataStream>
#include <QDomDocument>
#include <QDomElement>
#include <QSet>
#include <QTextCodec>
#include <QXmlStreamWriter>

#include <cstdio>
#include <tuple>

namespace {

// The integer parts of a text split at single spaces, empty parts dropped.
QVector<int> integerParts(const QString& text)
{
    QVector<int> values;
    // A part that is not an integer is skipped without ending the loop, so " 3 x 5 " gives 3 and
    // 5. The spaces that WriteXml puts at both ends of a link text produce empty parts, which are
    // dropped here.
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int v = part.toInt(&ok);
        if (ok)
            values.append(v);
    }
    return values;
}

// Calls f once per option with both of its names and the field by reference. WriteXml, ReadXml and
// FromOptionsText all walk this table, so a line added here reaches all three. Renaming an entry
// makes values stored under the former name go unread, and the order of the lines is the order in
// which the attributes are written.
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
    // The scopes are named differently in the two forms, for example yprScope as an attribute and
    // Rscope as a tag, so a reader has to take the name that belongs to its form.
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

// The overload is chosen by the type of the field in the option table. A field of a type other
// than bool, int or float needs its own valueText and readValue before it can join the table.
QString valueText(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }
QString valueText(int v) { return QString::number(v); }
// Six significant digits are kept, so a float with more comes back from XML slightly rounded:
// 0.1234567 is written as 0.123457.
QString valueText(float v) { return gText(v); }

// Expects the 0 or 1 that valueText writes. Text that is no integer converts to 0, so the word
// "true" reads as false.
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
    // Camera positions, matrix links, hard links and the pair detection parameters outlive a
    // reset. Their switches cam_positionProvided and hardlink are cleared all the same, so
    // WriteXml leaves out the kept positions and hard links until a switch is set again. The
    // matrix links have no switch and are written whenever the list is not empty.
    const QVector<float> keptPositions = cam_positions;
    const auto keptMatLinks = matLGLink;
    const QVector<QVector<int>> keptHardlinks = hardlinks;
    // Has room for eight values, so detectPairParameters must not grow beyond that without this
    // array growing too.
    double keptPair[8];
    std::copy(std::begin(detectPairParameters), std::end(detectPairParameters), keptPair);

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
    // Lies outside the values 0 to 8 that ChooseAutomaticSettings assigns, so it cannot be
    // mistaken for one of its choices.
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
}

void OptimOptions::ApplyPreset(int presetNumber, bool doubleThreshold)
{
    // Number 10 keeps the current options entirely: no reset takes place and doubleThreshold has
    // no effect either.
    if (presetNumber == 10)
        return;

    // Reset would put both back to -1, so the current distortion and offset handling are carried
    // across it. Presets 4 and 7 still replace the offset handling further down, and preset 7 the
    // distortion handling as well.
    const int keptDisto = DistoHandling;
    const int keptOffsets = OffsetsHandling;
    Reset();
    DistoHandling = keptDisto;
    OffsetsHandling = keptOffsets;

    automaticSteps = false;
    // These are set for every preset after the reset, which had cleared the first two. Preset 6
    // takes resetPositions back in the switch below.
    focalFlag = positionFlag = resetPositions = true;
    rmsOnly = stopAfterLG = false;
    cbpMode = 0;
    cbpThreshold = 5.0f;
    cbpLimit = 50;
    cbpLinkThreshold = 40.0f;

    // Stage flags of each preset, in the order of the fields below; the reset left them cleared.
    struct Stages
    {
        // The rows below are filled by position, so a flag inserted here must be inserted at the
        // same place in each row, and copied to its field after the lookup.
        bool useGO, optLG, gridLG, matrixLG, optFinal1, optLens1, optFinal2, optLens2,
            cleanPoints, cleanLinks, stepGeomAnalysis;
    };
    // Row n - 1 belongs to preset n. The second row, for instance, turns on optLG, optFinal2 and
    // cleanLinks, and the sixth turns on no stage at all.
    static const Stages stages[7] = {
        {true, true, false, false, true, true, false, true, true, true, true},
        {false, true, false, false, false, false, true, false, false, true, false},
        {false, false, false, false, true, true, false, false, false, false, false},
        {false, false, false, true, true, true, false, true, false, true, false},
        {false, false, true, false, true, true, false, true, true, true, true},
        {false, false, false, false, false, false, false, false, false, false, false},
        {false, false, true, false, false, false, false, true, true, false, true},
    };
    // Any number outside 1 to 7, apart from the 10 handled above, falls back to preset 3: 0, 8 and
    // -1 all run optFinal1 and optLens1. This also keeps the table index between 0 and 6.
    const int type = presetNumber >= 1 && presetNumber <= 7 ? presetNumber : 3;
    const Stages& st = stages[type - 1];
    useGO = st.useGO;
    optLG = st.optLG;
    gridLG = st.gridLG;
    matrixLG = st.matrixLG;
    optFinal1 = st.optFinal1;
    optLens1 = st.optLens1;
    optFinal2 = st.optFinal2;
    optLens2 = st.optLens2;
    cleanPoints = st.cleanPoints;
    cleanLinks = st.cleanLinks;
    stepGeomAnalysis = st.stepGeomAnalysis;

    // Only departures from the common values are handled here. Presets 1 and 3 have none and go
    // through the default branch.
    switch (type) {
    case 2:
        cbpMode = 2;
        break;
    case 4:
        // Oscope is not mentioned because it keeps the 2 that Reset gave it; of the three lens
        // scopes, preset 4 moves only Fscope away from that value.
        FocalHandling = 1;
        automaticSettings = false;
        Fscope = 0;
        Dscope = 2;
        OffsetsHandling = 0;
        cbpMode = 2;
        cbpLinkThreshold = 50.0f;
        break;
    case 5:
        automaticSettings = false;
        Fscope = Dscope = Oscope = 2;
        cbpThreshold = 8.0f;
        break;
    case 6:
        // With no stage flag set either, AnyEnabled returns false and EnabledCount returns 0 after
        // this preset.
        resetPositions = false;
        break;
    case 7:
        calibratedRig = true;
        automaticSettings = false;
        groupingCriteria = 5;
        // Overrides the handling values carried across the reset, so what the caller had set
        // before does not matter for preset 7.
        DistoHandling = 0;
        OffsetsHandling = 8;
        Rscope = 1;
        Fscope = Dscope = 2;
        Oscope = 1;
        cbpThreshold = 8.0f;
        stepGeomAnalysis_threshold = 0.07f;
        break;
    default:
        break;
    }

    // Comes after the switch so that a preset's own threshold is the one doubled: 8 becomes 16 for
    // presets 5 and 7, and 5 becomes 10 for the others. cbpLinkThreshold is left as it is.
    if (doubleThreshold)
        cbpThreshold *= 2.0f;
}

int OptimOptions::EnabledCount() const
{
    int count = 0;
    // useGO is left out, as it is not a stage of its own here; Summary shows it as the argument of
    // LG. Preset 1 sets eight flags in its table row and therefore counts as 7.
    for (bool flag : {rmsOnly, optLG, gridLG, optFinal1, geoAnalyse, geoDetectPair, cleanLinks,
                      optLens1, cleanPoints, optFinal2, matrixLG, optLens2, stepGeomAnalysis})
        count += flag ? 1 : 0;
    return count;
}

bool OptimOptions::AnyEnabled() const
{
    // Narrower than EnabledCount: the cleaning flags, rmsOnly, geoAnalyse and geoDetectPair do not
    // count. With cleanPoints alone, EnabledCount gives 1 while this gives false.
    return optLG || matrixLG || gridLG || optFinal1 || optLens1 || optFinal2 || optLens2
           || stepGeomAnalysis;
}

QString OptimOptions::Summary() const
{
    const auto flag = [](bool v) { return v ? 1 : 0; };
    // Each token brings its own leading space, so the text starts with one. Preset 3 applied to
    // freshly reset options gives " Focal Pos Cam FocalHandling(-1) ModelHandling_disto(-1)
    // ModelHandling_offset(-1) MultipleVPHandling(0) F1 L1".
    QString text;
    if (focalFlag)
        text += QStringLiteral(" Focal");
    if (positionFlag)
        text += QStringLiteral(" Pos");
    if (resetPositions)
        text += QStringLiteral(" Cam");
    if (cam_focalProvided) {
        text += QStringLiteral(" Focale(");
        // Every focal is followed by a space, the last one included, so 50 and 35 appear as "
        // Focale(50 35 )".
        for (float focal : cam_focal)
            text += QStringLiteral("%1 ").arg(gText(focal));
        text += QLatin1Char(')');
    }
    if (cam_distortionProvided)
        text += QStringLiteral(" Distor(%1,%2,%3)").arg(gText(cam_k1), gText(cam_k2), gText(cam_k3));
    if (cam_positionProvided)
        text += QStringLiteral(" Locations");
    // The four handling values are written whatever the flags say, so the summary is never empty.
    text += QStringLiteral(" FocalHandling(%1)").arg(FocalHandling);
    text += QStringLiteral(" ModelHandling_disto(%1)").arg(DistoHandling);
    text += QStringLiteral(" ModelHandling_offset(%1)").arg(OffsetsHandling);
    text += QStringLiteral(" MultipleVPHandling(%1)").arg(MultipleVPHandling);
    if (rmsOnly)
        text += QStringLiteral(" SO");
    if (stopAfterLG)
        text += QStringLiteral(" SOH");
    if (optLG)
        text += QStringLiteral(" LG(%1)").arg(flag(useGO));
    if (matrixLG)
        text += QStringLiteral(" MLG(%1,%2,%3,%4)").arg(matLGMode).arg(matLGRow).arg(matLGStack).arg(flag(matLG360));
    if (gridLG)
        text += QStringLiteral(" Grid");
    if (optFinal1)
        text += QStringLiteral(" F1");
    if (cleanLinks)
        text += QStringLiteral(" CBL(%1)").arg(gText(cleanLinksThreshold));
    if (optLens1)
        text += QStringLiteral(" L1");
    // Either flag produces the token, and it appears once when both are set.
    if (geoAnalyse || stepGeomAnalysis)
        text += QStringLiteral(" GA(%1)").arg(gaMode);
    if (geoDetectPair)
        text += QStringLiteral(" DP(%1,%2)").arg(detectPairFirst).arg(detectPairSecond);
    // The multi-argument form of arg takes strings only, which is why the two integers are
    // converted first.
    if (cleanPoints)
        text += QStringLiteral(" CBP(%1,%2,%3)").arg(QString::number(cbpMode), gText(cbpThreshold), QString::number(cbpLimit));
    if (optFinal2)
        text += QStringLiteral(" F2");
    if (optLens2)
        text += QStringLiteral(" L2");
    if (hardlink)
        text += QStringLiteral(" Hardlinks");
    return text;
}

void OptimOptions::ChooseAutomaticSettings(const QList<ImageDef*>& pictures,
                                           const QList<StackDef*>& stacks, bool hardlinkRig)
{
    // Starts from fixed values so that the outcome depends on the pictures and stacks rather than
    // on earlier settings of these fields. The branches below then change only the grouping, the
    // scopes and mergeUnknowns.
    groupingCriteria = 0;
    FocalHandling = DistoHandling = OffsetsHandling = -1;
    MultipleVPHandling = 0;
    Rscope = 0;
    Fscope = Dscope = Oscope = 2;
    Hscope = 0;

    // Only the first stack is looked at, and it stands for the whole list. An empty list or a null
    // first entry counts as single pictures.
    const bool multiStack = !stacks.isEmpty() && stacks.first() && stacks.first()->count() > 1;

    // Records that are gone take no part.
    QList<const ImageDef*> present;
    for (const ImageDef* picture : pictures)
        if (picture)
            present.append(picture);

    // With no picture present both flags stay true. The first branch below therefore also asks for
    // !allExif, and an empty set runs on to the last branch, where it gets grouping 0 and scope 0.
    bool allExif = true, noExif = true;
    for (const ImageDef* picture : present) {
        allExif = allExif && picture->hasExifValues;
        noExif = noExif && !picture->hasExifValues;
    }

    QSet<QString> types, focals, models, combined;
    for (const ImageDef* picture : present) {
        const QString type = QString::number(picture->lensModel);
        types.insert(type);
        // Relies on the loop above having finished, since one picture without EXIF values rules
        // out the focal and model for all. The sets then stay empty, which does no harm because
        // the branches for that case do not use the counts.
        if (allExif) {
            // The records keep the 35 mm equivalent focal only; within one camera model it
            // tells focals apart as well as the focal itself.
            const QString focal = gText(picture->info.focal35mm);
            focals.insert(focal);
            models.insert(picture->info.model);
            // The joined key tells pictures apart when any one of the three properties differs, so
            // its count is at least as large as each single count.
            combined.insert(type + QLatin1Char('/') + focal + QLatin1Char('/') + picture->info.model);
        }
    }
    const int nType = types.size(), nFocal = focals.size(), nModel = models.size();
    const int nAll = combined.size();
    const int count = present.size();

    // Gives the focal, distortion and offset scopes one common value; Rscope and Hscope are not
    // touched.
    const auto setShared = [this](int scope) { Fscope = Dscope = Oscope = scope; };
    if (!allExif && noExif) {
        groupingCriteria = 7;
        setShared(1);
        mergeUnknowns = true;
    } else if (!allExif) {
        // Reached when some pictures have EXIF values and others do not.
        groupingCriteria = 8;
        setShared(1);
    } else if (nAll == 1) {
        if (multiStack) {
            groupingCriteria = 5;
            // Needs the hard-linked rig as well as a first stack of more than one picture;
            // otherwise Rscope keeps the 0 set at the top.
            if (hardlinkRig)
                Rscope = 1;
        } else {
            groupingCriteria = 0;
        }
        setShared(2);
    } else if (nAll > nFocal && nAll > nModel && nAll > nType) {
        // No single property accounts for all the combinations. Two focals used on each of two
        // models with one lens type give four combinations against counts of 2, 2 and 1, so no
        // single criterion is chosen.
        groupingCriteria = 0;
        setShared(0);
    } else {
        // The largest count wins; ties go to the lens type, then the model, then the focal.
        int winner = nType, criterion = 3;
        // With ten pictures, one lens type, two models, three focals and three combinations, the
        // winner goes from 1 to 2 to 3 and the criterion ends at 2. As 3 is less than 10, the
        // scopes become 1.
        if (nModel > winner) {
            winner = nModel;
            criterion = 1;
        }
        if (nFocal > winner) {
            winner = nFocal;
            criterion = 2;
        }
        // A winner as large as the picture count would put each picture in a group of its own, as
        // with five pictures of five different focals. Grouping is then 0 and the scopes are 0.
        if (winner < count) {
            groupingCriteria = criterion;
            setShared(1);
        } else {
            groupingCriteria = 0;
            setShared(0);
        }
    }
}

namespace {

// Decimal numbers separated by ";", empty parts dropped; a part that is no number gives 0.
QStringList listParts(const QString& text)
{
    return text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// The list as its settings text, exact enough to read back the same floats.
QString listText(const QVector<float>& values)
{
    QStringList parts;
    // Nine significant digits are enough to tell any two floats apart; 0.1f is written as
    // 0.100000001.
    for (float v : values)
        parts << QString::number(double(v), 'g', 9);
    return parts.join(QLatin1Char(';'));
}

void readList(KernelSettingsReader& reader, const QString& key, QVector<float>& field, int minParts)
{
    const QStringList parts = listParts(reader.getString(key, listText(field)));
    // A list with too few parts leaves the field untouched instead of emptying it. The positions
    // ask for at least two parts and the focals for one, so a lone "5" is accepted as a focal but
    // not as positions.
    if (parts.size() < minParts)
        return;
    field.clear();
    for (const QString& part : parts)
        field.append(part.toFloat());
}

} // namespace

void OptimOptions::ReadSettings(KernelSettingsReader& reader, const QString& prefix)
{
    // The prefix, "/oo_" and the option name form the key, so the prefix "a" and optLG give
    // "a/oo_optLG". WriteSettings builds its keys the same way, and the two must change together.
    const QString p = prefix + QStringLiteral("/oo_");
    // The field's current value goes along as the fallback, which makes the state before the call
    // matter: run Reset first when leftovers must not show through.
    const auto readBool = [&](const char* name, bool& field) { field = reader.getBool(p + QLatin1String(name), field); };
    const auto readInt = [&](const char* name, int& field) { field = reader.getInt(p + QLatin1String(name), field); };
    const auto readDouble = [&](const char* name, double& field) { field = reader.getDouble(p + QLatin1String(name), field); };
    const auto readFloat = [&](const char* name, float& field) {
        // Floats travel as doubles in both directions; WriteSettings widens them before storing.
        field = float(reader.getDouble(p + QLatin1String(name), double(field)));
    };

    readBool("automaticSteps", automaticSteps);
    readBool("automaticSettings", automaticSettings);
    readInt("groupingCriteria", groupingCriteria);
    readInt("FocalHandling", FocalHandling);
    readInt("DistoHandling", DistoHandling);
    readInt("OffsetsHandling", OffsetsHandling);
    readInt("MultipleVPHandling", MultipleVPHandling);
    readInt("Rscope", Rscope);
    readInt("Fscope", Fscope);
    readInt("Dscope", Dscope);
    readInt("Oscope", Oscope);
    readInt("Hscope", Hscope);
    readBool("optLG", optLG);
    readBool("useGO", useGO);
    readBool("matrixLG", matrixLG);
    readBool("gridLG", gridLG);
    readBool("optFinal1", optFinal1);
    readBool("optLens1", optLens1);
    readBool("optLens2", optLens2);
    readBool("stepGeomAnalysis", stepGeomAnalysis);
    readFloat("stepGeomAnalysis_threshold", stepGeomAnalysis_threshold);
    readBool("cleanPoints", cleanPoints);
    readBool("cleanLinks", cleanLinks);
    readInt("cbpMode", cbpMode);
    readFloat("cbpThreshold", cbpThreshold);
    readInt("cbpLimit", cbpLimit);
    readFloat("cbpLinkThreshold", cbpLinkThreshold);
    readInt("matLGMode", matLGMode);
    readInt("matLGRow", matLGRow);
    readInt("matLGStack", matLGStack);
    readBool("matLG360", matLG360);
    readFloat("matLGOverlapping", matLGOverlapping);
    readInt("gaMode", gaMode);
    readBool("calibratedRig", calibratedRig);
    readDouble("levenbergDampingParameter", levenbergDampingParameter);
    readDouble("levenbergDampingFactor", levenbergDampingFactor);
    readDouble("huberThreshold", huberThreshold);
    readInt("temporaryLinksForce", temporaryLinksForce);
    readBool("cleanTemporaryLinks", cleanTemporaryLinks);
    readBool("cam_positionProvided", cam_positionProvided);
    readList(reader, p + QStringLiteral("cam_positions"), cam_positions, 2);
    readBool("cam_focalProvided", cam_focalProvided);
    readList(reader, p + QStringLiteral("cam_focal"), cam_focal, 1);
    readBool("cam_distortionProvided", cam_distortionProvided);
    readFloat("cam_k1", cam_k1);
    readFloat("cam_k2", cam_k2);
    readFloat("cam_k3", cam_k3);
}

void OptimOptions::WriteSettings(KernelSettingsWriter& writer, const QString& prefix) const
{
    const QString p = prefix + QStringLiteral("/oo_");
    // Names are passed as Latin-1 literals and have to match those in ReadSettings letter for
    // letter, or the value is not found again.
    const auto write = [&](const char* name, const QVariant& value) { writer.setValue(p + QLatin1String(name), value); };

    write("automaticSteps", QVariant(automaticSteps));
    write("automaticSettings", QVariant(automaticSettings));
    write("FocalHandling", QVariant(FocalHandling));
    write("DistoHandling", QVariant(DistoHandling));
    write("OffsetsHandling", QVariant(OffsetsHandling));
    write("MultipleVPHandling", QVariant(MultipleVPHandling));
    write("Rscope", QVariant(Rscope));
    write("Fscope", QVariant(Fscope));
    write("Dscope", QVariant(Dscope));
    write("Oscope", QVariant(Oscope));
    write("Hscope", QVariant(Hscope));
    write("optLG", QVariant(optLG));
    write("useGO", QVariant(useGO));
    write("matrixLG", QVariant(matrixLG));
    write("gridLG", QVariant(gridLG));
    write("optFinal1", QVariant(optFinal1));
    write("optLens1", QVariant(optLens1));
    write("optLens2", QVariant(optLens2));
    write("stepGeomAnalysis", QVariant(stepGeomAnalysis));
    write("cleanPoints", QVariant(cleanPoints));
    write("cleanLinks", QVariant(cleanLinks));
    write("cbpMode", QVariant(cbpMode));
    write("cbpThreshold", QVariant(double(cbpThreshold)));
    write("cbpLimit", QVariant(cbpLimit));
    write("cbpLinkThreshold", QVariant(double(cbpLinkThreshold)));
    write("matLGMode", QVariant(matLGMode));
    write("matLGRow", QVariant(matLGRow));
    write("matLGStack", QVariant(matLGStack));
    write("matLG360", QVariant(matLG360));
    write("matLGOverlapping", QVariant(matLGOverlapping));
    write("gaMode", QVariant(gaMode));
    write("levenbergDampingParameter", QVariant(levenbergDampingParameter));
    write("levenbergDampingFactor", QVariant(levenbergDampingFactor));
    write("huberThreshold", QVariant(huberThreshold));
    write("calibratedRig", QVariant(calibratedRig));
}

void OptimOptions::ReadSettingsFromStore(const QString& prefix)
{
    ZSRFromZSettingsManager reader(globalSettingsManager());
    ReadSettings(reader, prefix);
}

void OptimOptions::WriteXml(QXmlStreamWriter& xml) const
{
    if (cam_positionProvided) {
        xml.writeStartElement(QStringLiteral("positions"));
        // Takes whole yaw, pitch, roll triples only. Seven values give two position elements, and
        // the seventh is not written.
        for (int k = 0; k + 2 < cam_positions.size(); k += 3) {
            xml.writeStartElement(QStringLiteral("position"));
            xml.writeAttribute(QStringLiteral("yaw"), gText(cam_positions[k]));
            xml.writeAttribute(QStringLiteral("pitch"), gText(cam_positions[k + 1]));
            xml.writeAttribute(QStringLiteral("roll"), gText(cam_positions[k + 2]));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    // The element is written even when there are no groups, because ReadXml takes its mere
    // presence as the hardlink flag.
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
            // The entry's first value leads the text and its members follow, so (3, {4, 5})
            // becomes " 3 4 5 ". ReadXml splits it at the same place.
            QString text = QStringLiteral(" %1 ").arg(entry.first);
            for (int index : entry.second)
                text += QStringLiteral("%1 ").arg(index);
            xml.writeTextElement(QStringLiteral("link"), text);
        }
        xml.writeEndElement();
    }
    xml.writeStartElement(QStringLiteral("options"));
    // The table takes a non-const object because its other users assign to the fields. The cast is
    // acceptable as long as this lambda only reads them.
    forEachOption([&](const char* name, const char*, auto& field) {
        xml.writeAttribute(QLatin1String(name), valueText(field));
    }, const_cast<OptimOptions&>(*this));
    xml.writeEndElement();
}

namespace {

// Members renumbered, in order, without those taken out or naming no picture.
QVector<int> renumbered(const QVector<int>& members, const std::vector<int>& newIndex)
{
    QVector<int> out;
    out.reserve(members.size());
    for (int member : members)
        if (member >= 0 && member < int(newIndex.size()) && newIndex[std::size_t(member)] >= 0)
            out.append(newIndex[std::size_t(member)]);
    return out;
}

} // namespace

void OptimOptions::RenumberPictures(const std::vector<int>& newIndex)
{
    if (!hardlinks.isEmpty()) {
        QVector<QVector<int>> groups;
        // A group survives with a single member and is dropped only when empty. With newIndex {0,
        // -1, 1}, the group {0, 1, 2} becomes {0, 1}.
        for (const QVector<int>& group : qAsConst(hardlinks)) {
            QVector<int> kept = renumbered(group, newIndex);
            if (!kept.isEmpty())
                groups.append(kept);
        }
        hardlinks = groups;
    }
    if (!matLGLink.isEmpty()) {
        QVector<QPair<int, QVector<int>>> entries;
        for (const auto& entry : qAsConst(matLGLink)) {
            QVector<int> members = renumbered(entry.second, newIndex);
            // Stricter than for hard links: an entry left with fewer than two members is dropped.
            if (members.size() >= 2)
                entries.append(qMakePair(entry.first, members));
        }
        matLGLink = entries;
    }
    const std::size_t n = newIndex.size();
    // Done only when there is exactly one triple per old picture; a list of any other length
    // cannot be matched to pictures and stays as it is. Triples are copied in their old order, so
    // newIndex must keep the relative order of the remaining pictures.
    if (std::size_t(cam_positions.size()) == 3 * n) {
        QVector<float> positions;
        positions.reserve(cam_positions.size());
        for (std::size_t old = 0; old < n; ++old)
            if (newIndex[old] >= 0)
                for (std::size_t c = 0; c < 3; ++c)
                    positions.append(cam_positions[int(3 * old + c)]);
        cam_positions = positions;
    }
}

void OptimOptions::ReadXml(const QDomElement& element)
{
    // Positions, hard links and matrix links are emptied first, so an absent element clears them.
    // The options at the end behave differently and keep their values when absent.
    cam_positionProvided = false;
    cam_positions.clear();
    const QDomElement positions = element.firstChildElement(QStringLiteral("positions"));
    if (!positions.isNull()) {
        cam_positionProvided = true;
        for (QDomElement p = positions.firstChildElement(QStringLiteral("position")); !p.isNull();
             p = p.nextSiblingElement(QStringLiteral("position"))) {
            // The order of the names fixes the layout of three floats per position that WriteXml
            // and RenumberPictures depend on. A missing attribute counts as 0, so each element
            // still adds a full triple.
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
            // The first number is split off as the entry's leading value and the rest become its
            // members. A link without any integer yields 0 and an empty member list.
            const int picture = values.isEmpty() ? 0 : values.takeFirst();
            matLGLink.append(qMakePair(picture, values));
        }
    }

    const QDomElement options = element.firstChildElement(QStringLiteral("options"));
    forEachOption([&](const char* name, const char*, auto& field) {
        // An absent attribute falls back to the field's own text, so the field keeps its value,
        // floats to six significant digits. The same happens for all options when the whole
        // element is missing.
        readValue(options.attribute(QLatin1String(name), valueText(field)), field);
    }, *this);
}

QString OptimOptions::WrapInXmlDocument(const QString& name, const QString& text)
{
    // The trip through UTF-8 replaces stray surrogates, which have no valid encoding.
    QString body = QString::fromUtf8(text.toUtf8());
    const int nul = body.indexOf(QChar(0));
    // XML does not allow a null character, so the text ends at the first one.
    if (nul >= 0)
        body.truncate(nul);
    // The text goes in unescaped, so that its tags become child elements of the new root.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + name + QLatin1Char('>')
           + body + QStringLiteral("</") + name + QLatin1Char('>');
}

void OptimOptions::FromOptionsText(const QString& text)
{
    QDomDocument document(QStringLiteral("OptimOptions"));
    document.setContent(WrapInXmlDocument(QStringLiteral("OptimOptions"), text));
    QDomElement element = document.documentElement();
    // The tags may sit inside an Options element or directly under the root; this steps down one
    // level in the first case.
    if (!element.firstChildElement(QStringLiteral("Options")).isNull())
        element = element.firstChildElement();

    // The FocalHandling tag tells the two forms apart: without it, the text is taken as a base64
    // block holding the old binary form.
    if (element.firstChildElement(QStringLiteral("FocalHandling")).isNull()) {
        QString block = text;
        block.remove(QStringLiteral("<Options> "));
        block.remove(QStringLiteral(" </Options>"));
        const QByteArray encoded = block.toLocal8Bit();
        // Decoding stops at any character outside the alphabet, so surrounding white space has to
        // be trimmed first. A failed decode is printed and thrown before any field has been
        // changed.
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
        // A missing tag leaves its field alone, so text that holds only some of the options
        // changes only those.
        if (!child.isNull())
            readValue(child.text(), field);
    }, *this);
}

void OptimOptions::FromLegacyStream(const QByteArray& bytes)
{
    QDataStream in(bytes);
    qint32 version = 0;
    in >> version;
    // The reads have to follow the stream's order exactly, as the values carry no names. The two
    // versions differ in the place of the grid flag: 16 has it right after positionFlag, 17 after
    // the overlap value. Values whose stored type differs from the field's go through locals.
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
        // The old modes knew fewer cases than the scopes do: a 1 becomes scope 2 and anything else
        // scope 0.
        Fscope = focalMode == 1 ? 2 : 0;
        Dscope = Oscope = sharingMode == 1 ? 2 : 0;
        Rscope = 0;
        Hscope = 0;
        FocalHandling = -1;
        // The forced bits are added to the stored mask, so a lensMask of 0 gives 7 here and 8 for
        // the offsets.
        DistoHandling = lensMask | 1 | 2 | 4;
        OffsetsHandling = lensMask | 8;
    } else if (version <= 15) {
        qint32 presetType = 0;
        in >> presetType;
        ApplyPreset(presetType, false);
    }
    // Applies to every version, so it also overrides the flag read from the stream and the one set
    // by preset 2.
    optFinal2 = false;
}

bool OptimOptions::operator==(const OptimOptions& o) const
{
    auto fields = [](const OptimOptions& r) {
        // std::tie collects references, so the lists are compared in place without being copied.
        // Fields not named here, such as the damping values, the picture selection and
        // cleanLinksThreshold, do not take part: sets that differ only there compare equal.
        return std::tie(r.automaticSteps, r.automaticSettings, r.FocalHandling, r.DistoHandling,
                        r.OffsetsHandling, r.MultipleVPHandling, r.Rscope, r.Fscope, r.Dscope,
                        r.Oscope, r.Hscope, r.optLG, r.useGO, r.matrixLG, r.gridLG, r.optFinal1,
                        r.optLens1, r.optLens2, r.stepGeomAnalysis, r.cleanPoints, r.cleanLinks,
                        r.cbpMode, r.cbpThreshold, r.cbpLimit, r.cbpLinkThreshold, r.matLGMode,
                        r.matLGRow, r.matLGStack, r.matLG360, r.matLGOverlapping, r.gaMode,
                        r.calibratedRig, r.cam_positionProvided, r.cam_positions, r.hardlink,
                        r.hardlinks, r.matLGLink, r.rmsOnly, r.resetPositions, r.optFinal2);
    };
    return fields(*this) == fields(o);
}
