/*
 * Fills a command definition from a folder, projects, picture lists, PanoTools scripts, a command
 * file or a capture layout, ready for Cmd to run. It starts from the process-wide settings, and
 * the input methods then add paths and adjust the start and panorama settings. Order matters:
 * several of the simple setters replace panoDatas with the defaults, so they have to come before
 * ReadCommandFile or ApplyCaptureLayout, which edit it in place. ApplyCaptureLayout also reads and
 * may reorder the input groups, so these must be set by then.
 */
#include "commands/CmdDef.h"

#include "KernelDatas.h"
#include "StitchingKernel.h"
#include "ZException.h"
#include "ZLog.h"
#include "document/PairOverlap.h"
#include "records/ImageDef.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace {

QString cmdDefLocation(int line)
{
    return ZException::sourceLocation("CmdDef", line);
}

// The values read from a command file.
struct CommandFile
{
    // Parallel to pictures: the same index in the three lists is one picture. Angles are in
    // radians here, in degrees in the file.
    QList<float> yaws, pitches;
    QStringList pictures;
    // Tell a value that was given from the default, since 0 may be written in the file as well.
    bool hasFocal = false, hasK1 = false, hasK2 = false;
    float focal = 0.0f, k1 = 0.0f, k2 = 0.0f;
};

float radians(float degrees)
{
    return float(double(degrees) * M_PI / 180.0);
}

// Reports a line of a command file that is left out, with its number (counted from 1), on the
// standard error and in the log.
void skippedLine(const QString& path, int number, const QString& why)
{
    ZLog::report(QStringLiteral("Command file %1, line %2: %3; the line is ignored").arg(path).arg(number).arg(why));
}

// A float value of a command file: read as a number, and finite ("inf" and "nan" are no
// position or focal length).
bool readValue(const QString& text, float& value)
{
    bool ok = false;
    // toFloat reads by the C locale whatever the system uses, so 1.5 is a number and 1,5 is not.
    value = text.toFloat(&ok);
    return ok && std::isfinite(value);
}

// The number of parts decides what a line is: three place a picture, two set a lens value, any
// other count is passed over in silence. The line "90 -45 a.jpg # left" gives yaw 1.571, pitch
// -0.785 and a.jpg; "focal = 50" gives two parts because equals signs and blanks both separate. A
// picture name therefore cannot contain blanks, an equals sign or a hash.
CommandFile parseCommandFile(QFile& file, const QString& folder)
{
    CommandFile out;
    QTextStream in(&file);
    in.setCodec("UTF-8");          // without a byte-order mark
    in.setAutoDetectUnicode(true);  // with one: UTF-8, UTF-16 or UTF-32
    static const QRegularExpression separators(QStringLiteral("[=\\s]+"));
    const QString path = file.fileName();
    int number = 0;
    while (!in.atEnd()) {
        QString line = in.readLine();
        ++number;
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        const QStringList parts = line.split(separators, Qt::SkipEmptyParts);
        if (parts.size() == 3) {
            float yaw = 0.0f, pitch = 0.0f;
            // Checks come before the first append, so a rejected line leaves the three lists
            // equally long.
            if (!readValue(parts[0], yaw) || !readValue(parts[1], pitch)) {
                skippedLine(path, number, QStringLiteral("the angles \"%1 %2\" are not finite numbers").arg(parts[0], parts[1]));
                continue;
            }
            // A name holding a NUL character would name another file (the part before it).
            if (parts[2].contains(QChar(0))) {
                skippedLine(path, number, QStringLiteral("the picture name holds a NUL character"));
                continue;
            }
            out.yaws.append(radians(yaw));
            out.pitches.append(radians(pitch));
            out.pictures.append(folder + QDir::separator() + parts[2]);
        } else if (parts.size() == 2) {
            float value = 0.0f;
            const QString key = parts[0].toLower();
            const bool known = key == QLatin1String("focal") || key == QLatin1String("k1") || key == QLatin1String("k2");
            // Unknown names are ignored without a message; only a bad value of a known one is
            // reported.
            if (!known)
                continue;
            if (!readValue(parts[1], value)) {
                skippedLine(path, number, QStringLiteral("the value \"%1\" of %2 is not a finite number").arg(parts[1], parts[0]));
                continue;
            }
            // A repeated name overwrites the earlier value, so the last valid line counts.
            if (key == QLatin1String("focal")) {
                out.focal = value;
                out.hasFocal = true;
            } else if (key == QLatin1String("k1")) {
                out.k1 = value;
                out.hasK1 = true;
            } else {
                out.k2 = value;
                out.hasK2 = true;
            }
        }
    }
    return out;
}

} // namespace

// The settings are copied once; later changes to the global ones do not reach an existing
// definition.
CmdDef::CmdDef() : QObject(nullptr)
{
    const KernelDatas& kernel = globalKernelDatas();
    autoStart = kernel.autoStart;
    minSeparatingDelay = kernel.minSeparatingDelay;
    sizeMin = kernel.sizeMin;
    sizeGoal = kernel.sizeGoal;
    recursive = kernel.recursive;
    dontMixHV = kernel.dontMixHV;
    groupByFocal = kernel.groupByFocal;
    groupByCameraLens = kernel.groupByCameraLens;
    groupDatas = globalGroupDatas();
    panoDatas = defaultPanoDatas();
}

CmdDef::~CmdDef() = default;

void CmdDef::SetInputFolder(const QString& folder)
{
    inputFolder = folder;
    panoDatas = defaultPanoDatas();
}

void CmdDef::AddInput(const QString& project)
{
    panoProjects.append(project);
    panoDatas = defaultPanoDatas();
}

// Each picture becomes a list of its own, which leaves Cmd::ManualStacking free to stack them
// automatically. Lists of two or more, as SetInputGroups can pass, fix the stacks instead.
void CmdDef::SetInputPictures(const QStringList& pictures)
{
    for (const QString& path : pictures)
        inputGroups.append(QStringList{path});
    autoStart = 0;
    panoDatas = defaultPanoDatas();
}

void CmdDef::SetInputGroups(const QList<QStringList>& groups)
{
    inputGroups.append(groups);
    autoStart = 0;
    panoDatas = defaultPanoDatas();
}

// The option is one value for the whole command, so the latest call sets it for scripts added
// earlier too. Unlike the setters above, this one changes panoDatas in place and keeps earlier
// edits.
void CmdDef::AddPanoToolsProject(const QString& script, int option)
{
    panoToolsProjects.append(script);
    panoToolsOption = option;
    autoStart = 1;
    panoDatas.optimOptions.ApplyPreset(1, false);
}

void CmdDef::SetPluginCalls(const QList<PluginCall>& calls)
{
    pluginCalls = calls;
}

// Failure is told by an exception, not by the result: a file that cannot be opened throws, while
// lines that cannot be read are only logged.
bool CmdDef::ReadCommandFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ZException(QCoreApplication::translate("CmdLineDatas", "Could not open the file %1. The file was not found.")
                             .arg(path),
                         cmdDefLocation(35));
    }
    try {
        const CommandFile values = parseCommandFile(file, QFileInfo(path).absolutePath());
        file.close();

        for (const QString& picture : values.pictures)
            inputGroups.append(QStringList{picture});
        OptimOptions& options = panoDatas.optimOptions;
        // Runs before anything is written to options, so it cannot undo the values set below.
        options.Reset();
        const int n = values.pictures.size();
        if (n > 0) {
            options.cam_positionProvided = true;
            // Three floats per picture, in file order: yaw, pitch and a roll of 0.
            for (int k = 0; k < n; ++k)
                options.cam_positions << values.yaws[k] << values.pitches[k] << 0.0f;
            // The overlap test needs the focal length; without one no links are made and the
            // detection mode stays as it was.
            if (values.hasFocal) {
                // Starting j at i + 1 tests each pair once and no picture against itself: 4
                // pictures give 6 tests. The indices count from the first picture of this file.
                for (int i = 0; i < n; ++i)
                    for (int j = i + 1; j < n; ++j)
                        if (picturesMayOverlap(values.yaws[i], values.pitches[i], values.yaws[j], values.pitches[j],
                                               values.focal))
                            links.append(PictureLink{0, {i, j}});
                groupDatas.detection_templateMode = 3;
            }
        }
        groupDatas.isolate_allinone = 1;
        // The preset comes first so that the explicit settings after it have the last word.
        options.ApplyPreset(5, false);
        options.cam_positionProvided = true;
        options.cleanPoints = true;
        options.cbpMode = 2;
        options.cbpThreshold = 5.0f;
        options.cbpLimit = 50;
        options.cbpLinkThreshold = 30.0f;
        options.optFinal2 = true;
        // The file's lens values reach the optimiser too.
        if (values.hasFocal) {
            options.cam_focalProvided = true;
            options.cam_focal = {values.focal};
            options.FocalHandling = 1;
        }
        // One of the two is enough to mark the distortion as provided; the other then counts as 0.
        if (values.hasK1 || values.hasK2) {
            options.cam_distortionProvided = true;
            options.cam_k1 = values.hasK1 ? values.k1 : 0.0f;
            options.cam_k2 = values.hasK2 ? values.k2 : 0.0f;
            options.cam_k3 = 0.0f;
        }
    } catch (const ZException& e) {
        file.close();
        // Rethrown with the same message but with this method's location.
        throw ZException(e.message(), cmdDefLocation(133));
    }
    return true;
}

// Turns a capture layout into settings, in an order that matters: the groups are put in shooting
// order, links are set, a preset is chosen by what is known of the positions, then single options
// are laid over it, and last come the output settings.
void CmdDef::ApplyCaptureLayout(const CaptureLayout& layout)
{
    groupDatas.isolate_allinone = 1;
    groupDatas.stack_linkMode = layout.stackLinkMode;
    groupDatas.level_linkMode = layout.levelLinkMode;
    autoStart = layout.autoStart ? 1 : 0;

    // Groups in the order they were shot, when every first picture has a known focal and a
    // time of its own.
    if (!layout.keepGroupOrder && !inputGroups.isEmpty()) {
        QList<QPair<qint64, QStringList>> timed;
        bool usable = true;
        for (const QStringList& group : inputGroups) {
            ImageDef* picture = nullptr;
            if (group.isEmpty() || !ImageDef::fromPath(group.first(), picture, false) || !picture
                || !picture->HasExifValues()) {
                // One group without a usable first picture is enough to leave the whole order as
                // given.
                usable = false;
                break;
            }
            timed.append({picture->info.dateTime, group});
        }
        if (usable) {
            QList<qint64> times;
            for (const auto& t : timed)
                times.append(t.first);
            // Times are sorted in a separate list to bring duplicates together: 100, 160, 100
            // becomes 100, 100, 160, and the given order is kept. Equal times would say nothing
            // about which group came first, and std::sort promises no order for them.
            std::sort(times.begin(), times.end());
            if (std::adjacent_find(times.begin(), times.end()) == times.end()) {
                std::sort(timed.begin(), timed.end(),
                          [](const QPair<qint64, QStringList>& a, const QPair<qint64, QStringList>& b) {
                              return a.first < b.first;
                          });
                inputGroups.clear();
                for (const auto& t : timed)
                    inputGroups.append(t.second);
            }
        }
    }

    // Replaces links set earlier, also when the layout has none.
    links = layout.links;
    if (!links.isEmpty())
        groupDatas.detection_templateMode = 3;

    OptimOptions& options = panoDatas.optimOptions;
    auto appendPositions = [&] {
        // The yaws set the number of pictures. value(i) gives 0 past the end of a shorter list, so
        // with 3 yaws and 2 pitches the third pitch is 0.
        for (int i = 0; i < layout.yaws.size(); ++i)
            options.cam_positions << layout.yaws[i] << layout.pitches.value(i) << (layout.rolls.isEmpty() ? 0.0f : layout.rolls.value(i));
    };
    // Three cases: unknown positions take preset 4, known ones without a rig (-1) preset 5, and a
    // rig preset 7, which also brings its focal length and distortion.
    if (!layout.positionsKnown) {
        options.ApplyPreset(4, false);
        // These two go back to the defaults after the preset, whatever it set.
        options.temporaryLinksForce = defaultPanoDatas().optimOptions.temporaryLinksForce;
        options.cleanTemporaryLinks = defaultPanoDatas().optimOptions.cleanTemporaryLinks;
        if (layout.stopAfterLayout)
            panoDatas.autoSteps &= ~PanoDatas::AutoColor;
    } else if (layout.rigId == -1) {
        options.ApplyPreset(5, false);
        panoDatas.projection = 0;
        if (layout.usePositions) {
            options.cam_positionProvided = true;
            appendPositions();
        } else {
            options.gridLG = false;
        }
    } else {
        options.ApplyPreset(7, false);
        panoDatas.projection = 0;
        options.cam_positionProvided = true;
        options.cam_focalProvided = layout.focalKnown;
        options.cam_focal = {layout.focal35};
        options.cam_k1 = layout.k1;
        options.cam_k2 = layout.k2;
        options.cam_k3 = 0.0f;
        options.cam_distortionProvided = layout.distortionKnown;
        appendPositions();
        if (!layout.projectName.isEmpty())
            panoDatas.projectFilenameTpl = layout.projectName;
    }
    // Set after the branches so that the layout's values override those of the chosen preset.
    options.stopAfterLG = layout.stopAfterLayout;
    options.cleanLinks = layout.cleanLinks;
    options.matLGMode = layout.matLGMode;
    options.matLGRow = layout.matLGRow;
    options.matLGStack = layout.matLGStack;
    options.matLG360 = layout.matLG360;
    options.matLGOverlapping = float(layout.matLGOverlapping);
    // A focal35 above 0 makes Cmd::ManualStacking overwrite the focal length of the pictures, so
    // it is set only when known.
    if (layout.focalKnown)
        focal35 = layout.focal35;
    lensType = layout.lensType;

    // A negative kind keeps the output settings as they are; the layout settings above have been
    // applied by then.
    if (layout.outputKind < 0)
        return;
    PanoDatas& p = panoDatas;
    p.blendMode = 2;
    p.multibandLevel = -2;
    p.alphaDiamond = false;
    // Kinds 2 to 4 use exposure weights. Of these, 2 and 3 also turn colour correction off, 3
    // writes 32-bit EXR with bracketed ghost handling, and 4 renders at a set width and names the
    // result after the picture folder.
    p.exposureWeights = layout.outputKind >= 2 && layout.outputKind <= 4;
    p.cutting = 1;
    p.graphcutGhostFocal = 0;
    p.bracketedGhost = layout.outputKind == 3;
    if (layout.outputKind == 2 || layout.outputKind == 3) {
        p.colorEqMode = 0;
        p.autoSteps &= ~PanoDatas::AutoColor;
        if (layout.outputKind == 3) {
            p.fileType = QStringLiteral("exr");
            p.fileDepth = 32;
        }
    } else if (layout.outputKind == 4) {
        p.fitMode = 2;
        p.renderWidth = 10000;
        if (!layout.outputFolder.isEmpty())
            p.renderFolderTpl = layout.outputFolder;
        if (!inputGroups.isEmpty() && !inputGroups.first().isEmpty()) {
            const QStringList parts =
                QDir::cleanPath(QFileInfo(inputGroups.first().first()).absoluteFilePath()).split(QLatin1Char('/'));
            // The folder holding the first picture gives the file name: /shots/day1/a.jpg splits
            // into an empty part, shots, day1 and a.jpg, so day1 is used. A picture directly in
            // the root, /a.jpg, gives only two parts and the template stays.
            if (parts.size() >= 3 && !parts[parts.size() - 2].isEmpty())
                p.renderFilenameTpl = parts[parts.size() - 2];
        }
    }
}
