/*
 * Flattens a video project into one text, so that two documents can be compared with a plain
 * string comparison and a difference shows up readably. The entry point writes each list of
 * transitions as timing plus a payload chosen by overload on the transition's type, then the video
 * settings, the pictures and the rms curve. Only what is written here takes part in a comparison,
 * so a field left out can change unnoticed.
 */
#pragma once
// A text form of everything an undo command may touch in a video project, for comparing two
// documents structurally.

#include "records/ImageDef.h"
#include "project/PanoVideoDef.h"

#include <QString>
#include <QStringList>

#include <string>

namespace digest {

inline QString num(double v) { return QString::number(v, 'g', 17); }

inline QString matrix(const ZMatrix& m)
{
    QStringList out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out << num(m.at(r, c));
    return out.join(',');
}

inline QString timing(const PanoVideoDef::Transition& t)
{
    return QStringLiteral("[%1-%2 t%3 e%4]").arg(t.start).arg(t.end).arg(t.type).arg(int(t.editable));
}

inline QString payload(const PanoVideoDef::CameraTransition& t)
{
    QStringList out;
    for (const Camera& c : t.cameras)
        out << matrix(c.rotation) + QLatin1Char('/') + num(c.f);
    return out.join(';');
}
inline QString payload(const PanoVideoDef::HorizonTransition& t) { return matrix(t.R); }
// Sub-transitions enter with their timing and the number of their colours, not with the colour
// values.
inline QString payload(const PanoVideoDef::ColorTransition& t)
{
    QString s = QStringLiteral("eq%1 x%2 subs:").arg(t.eqmode).arg(num(t.colorDtScaler));
    for (const PanoVideoDef::ColorSubTransition& sub : t.transitions)
        s += timing(sub) + QString::number(sub.colors.size());
    return s;
}
inline QString payload(const PanoVideoDef::MaskTransition& t)
{
    QStringList out;
    for (const MaskPoint& p : t.maskPoints)
        out << QStringLiteral("%1:%2:%3:%4").arg(p.image).arg(num(p.x)).arg(num(p.y)).arg(p.type);
    return out.join(';');
}
inline QString payload(const PanoVideoDef::CropTransition& t)
{
    // Each arg call fills the lowest markers still open: the first takes %1 to %4, the next %5,
    // the last %6 to %9. The order of the calls therefore matters.
    return QStringLiteral("%1 %2 %3 %4 p%5 %6 %7 %8 %9")
        .arg(num(t.xnMin), num(t.xnMax), num(t.ynMin), num(t.ynMax))
        .arg(t.projectionType)
        .arg(num(t.params[0]), num(t.params[1]), num(t.params[2]), num(t.params[3]));
}

// A payload overload for a new transition type must be declared above this template: the argument
// types live outside this namespace, so a later overload would not be found.
template <class T> QString list(const char* name, const QList<T>& l)
{
    QString s = QString::fromLatin1(name) + QLatin1Char(':');
    for (const T& t : l)
        s += timing(t) + payload(t) + QLatin1Char('|');
    return s + QLatin1Char('\n');
}

inline std::string of(const PanoVideoDef& d)
{
    QString s;
    s += list("cameras", d.cameraTransitions);
    s += list("horizon", d.horizonTransitions);
    s += list("colours", d.colorTransitions);
    s += list("masks", d.maskTransitions);
    s += list("crop", d.cropTransitions);
    s += list("orientation", d.orientationTransitions);
    // The two rolling shutter flags stand side by side: "rs 10" means available but not corrected.
    s += QStringLiteral("ratio %1 fps %2 rs %3%4 halvo %5 audio %6\n")
             .arg(num(d.directorsCutSizeRatio), num(d.videoSet.fps))
             .arg(int(d.videoSet.rollingShutterAvailable))
             .arg(int(d.videoSet.rollingShutterCorrection))
             .arg(int(d.halvoRig))
             .arg(d.videoSet.audio);
    for (auto it = d.videoSet.videos.cbegin(); it != d.videoSet.videos.cend(); ++it)
        s += it.key() + QLatin1Char(' ') + num(it.value().rollingShutterPercentage) + QLatin1Char('\n');
    s += QStringLiteral("pictures %1 width %2 cameras %3 rms %4\n")
             .arg(d.panoDef.pictures.size())
             .arg(d.panoDef.nCols)
             .arg(d.panoDef.cameras.size())
             .arg(num(d.panoDef.rms));
    // A picture that is gone leaves a null pointer and is written as "-", so its position in the
    // list still counts.
    for (const QPointer<ImageDef>& p : d.panoDef.pictures)
        s += (p ? p->FilePath() : QStringLiteral("-")) + QLatin1Char('\n');
    for (auto it = d.rmsCurve.cbegin(); it != d.rmsCurve.cend(); ++it)
        s += QStringLiteral("rms %1 %2\n").arg(it.key()).arg(num(it.value().rms));
    return s.toStdString();
}

} // namespace digest
