/*
 * Fills a new picture group from the process-wide settings, destroys its stacks with it, and
 * builds the HTML help for the placeholders of project names and folders.
 */
#include "commands/GroupDef.h"

#include "StitchingKernel.h"
#include "records/StackDef.h"

namespace {

QString helpRow(const QString& placeholder, const QString& description)
{
    // Both texts go into the markup unescaped, so a character such as < in a translation would be
    // read as HTML.
    return QStringLiteral("<TR><TD width='64'><FONT size='+1' ><b>") + placeholder
        + QStringLiteral("</b></FONT></TD><TD>") + description + QStringLiteral("</TD></TR>");
}

QString helpTable(const QString& rows)
{
    return QStringLiteral("<html><body><TABLE width='100%' cellpadding='1' border='1'>") + rows
        + QStringLiteral("</TABLE></body></html>");
}

} // namespace

GroupDef::GroupDef(int groupNumber) : QObject(nullptr), datas(*this), groupNumber(groupNumber)
{
    // This is a copy: later changes to the global record do not reach groups that already exist.
    static_cast<GroupDatas&>(*this) = globalGroupDatas();
    panoDatas = defaultPanoDatas();
}

GroupDef::~GroupDef()
{
    // Stacks taken out of the list beforehand are not destroyed here and stay with whoever removed
    // them.
    for (StackDef* stack : stacks)
        delete stack;
    stacks.clear();
}

QString GroupDef::ProjectNameHelpHtml()
{
    return helpTable(helpRow(QStringLiteral("%i / %I"), tr("Short/long name of the 1st image of the panorama"))
                     + helpRow(QStringLiteral("%j / %J"), tr("Short/long name of the last image of the panorama"))
                     + helpRow(QStringLiteral("%n"), tr("Number of images"))
                     + helpRow(QStringLiteral("%g"), tr("Panorama number (auto incremental)"))
                     + helpRow(QStringLiteral("%b"), tr("Group number"))
                     + helpRow(QStringLiteral("%R0"), tr("Use image folder name"))
                     + helpRow(QStringLiteral("%R1"), tr("Use parent image folder name")));
}

QString GroupDef::FolderHelpHtml()
{
    // The same placeholder differs between the two tables: %i is an image name in project names
    // but the image folder here.
    return helpTable(helpRow(QStringLiteral("%l"), tr("Use last project folder saved as destination folder"))
                     + helpRow(QStringLiteral("%i"), tr("Use image folder as destination folder")));
}
