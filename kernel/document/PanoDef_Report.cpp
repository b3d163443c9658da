// The stitching-quality report: counts of pictures, links and control points, the grade of the
// global RMS, the worst links of the main panorama, the pictures without link, the separate
// groups of linked pictures and a warning about high lens distortion, as HTML for the editor's
// information panel and as a short summary for a status line.

#include "document/PanoDef.h"

#include "camera/Camera.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace {

// The report's texts are translated in the optimiser's context (PanoDef's own tr would take
// the class's).
QString reportTr(const char* text)
{
    return QCoreApplication::translate("OptimizePanorama", text);
}

const char* const kBigSpan = "<span style='font-size:x-large; font-weight:bold'>%1</span>";

// One entry of the link table: the count stored in row i under key j.
struct PairCount
{
    int i, j, count;
};

} // namespace

// Finds the connected groups by giving pictures labels and merging labels when a link joins two of
// them. Each group lists its pictures in ascending order, and the largest group comes first, which
// AdvisorReport relies on to find the main panorama.
QVector<QVector<int>> PanoDef::LinkedPictureGroups() const
{
    const int n = pictures.size();
    // The non-zero counts in the order of a walk over all ordered pairs (i, j).
    std::vector<PairCount> counts;
    // The lock covers just the copying; sorting and grouping work on the local list.
    linkPointCounts.lock();
    for (auto outer = linkPointCounts.table().constBegin(); outer != linkPointCounts.table().constEnd(); ++outer) {
        for (auto inner = outer->constBegin(); inner != outer->constEnd(); ++inner) {
            // Keys outside 0 to n - 1 are dropped here because both are used below as indexes into
            // label.
            if (outer.key() >= 0 && outer.key() < n && inner.key() >= 0 && inner.key() < n && inner.value() != 0)
                counts.push_back({outer.key(), inner.key(), inner.value()});
        }
    }
    linkPointCounts.unlock();
    // Labels are handed out in the order of this list, so sorting makes them independent of the
    // order in which the table is walked.
    std::sort(counts.begin(), counts.end(),
              [](const PairCount& a, const PairCount& b) { return std::tie(a.i, a.j) < std::tie(b.i, b.j); });

    // A label of -1 marks a picture that no link has reached yet.
    std::vector<int> label(size_t(n), -1);
    int labels = 0;
    for (const PairCount& p : counts) {
        // References, so that the assignments below write straight into label.
        int& a = label[size_t(p.i)];
        int& b = label[size_t(p.j)];
        if (a < 0 && b < 0) {
            a = b = labels++;
        } else if (a < 0) {
            a = b;
        } else if (b < 0) {
            b = a;
        } else if (a != b) {
            // Copies are needed because a and b refer to entries that the loop rewrites. With the
            // links (0,3), (1,2) and (2,3), pictures 0 and 3 get label 0, 1 and 2 get label 1, and
            // the third link turns every 1 into 0.
            const int keep = std::min(a, b), drop = std::max(a, b);
            for (int& l : label) {
                if (l == drop)
                    l = keep;
            }
        }
    }
    std::vector<QVector<int>> byLabel(static_cast<size_t>(labels));
    // Walking k upwards is what leaves the pictures of each group in ascending order.
    for (int k = 0; k < n; ++k) {
        if (label[size_t(k)] >= 0)
            byLabel[size_t(label[size_t(k)])].append(k);
    }
    QVector<QVector<int>> groups;
    for (const QVector<int>& g : byLabel) {
        // A label dropped in a merge leaves an empty list, and a picture linked only to itself
        // leaves a list of one. Neither is a group.
        if (g.size() >= 2)
            groups.append(g);
    }
    // A stable sort keeps groups of equal size in label order, so the choice of the first one is
    // repeatable.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const QVector<int>& a, const QVector<int>& b) { return a.size() > b.size(); });
    return groups;
}

// Builds both texts side by side in one pass, r for the panel and s for the status line, and hands
// them out at the end. Either pointer may be null. The counts are read from linkPointCounts, the
// groups from LinkedPictureGroups and the overlap from AverageOverlap, which is sampled afresh on
// every call.
void PanoDef::AdvisorReport(QString* report, QString* summary) const
{
    QString r, s;
    const int n = pictures.size();

    long long totalPoints = 0;
    int linkedPairs = 0;
    std::vector<bool> linked(size_t(n), false);
    linkPointCounts.lock();
    for (auto outer = linkPointCounts.table().constBegin(); outer != linkPointCounts.table().constEnd(); ++outer) {
        const int i = outer.key();
        if (i < 0 || i >= n)
            continue;
        for (auto inner = outer->constBegin(); inner != outer->constEnd(); ++inner) {
            const int j = inner.key();
            if (j < 0 || j >= n || inner.value() <= 0)
                continue;
            // This marks the row's own picture and comes before the i < j test, so that the higher
            // picture of a pair is marked too when its row holds the mirrored entry.
            linked[size_t(i)] = true;
            // A pair stored in both directions is counted once: with 12 points under (0,1) and
            // under (1,0), the total grows by 12 and the links by one. An entry of a picture with
            // itself is left out of both figures.
            if (i < j) {
                totalPoints += inner.value();
                ++linkedPairs;
            }
        }
    }
    // LinkedPictureGroups takes this same lock below, so it is released before that call.
    linkPointCounts.unlock();
    // Hard links keep their pictures off the list of pictures without link. They add nothing to
    // the totals or to the groups, which come from control points alone.
    if (optimOptions.hardlink) {
        for (const QVector<int>& group : optimOptions.hardlinks) {
            for (int k : group) {
                if (k >= 0 && k < n)
                    linked[size_t(k)] = true;
            }
        }
    }
    const QVector<QVector<int>> groups = LinkedPictureGroups();

    r = QStringLiteral("<h2>") + reportTr("General information") + QStringLiteral("</h2>");
    r += QStringLiteral("<ul><li>%1 ").arg(n) + reportTr("images");
    // Stacks are mentioned only when their number differs from the number of pictures.
    if (stacks.size() != n)
        r += QStringLiteral(" ") + reportTr("in") + QStringLiteral(" %1 ").arg(stacks.size()) + reportTr("stacks");
    r += QStringLiteral("</li>");
    r += QStringLiteral("<li>%1 ").arg(linkedPairs) + reportTr("links between images") + QStringLiteral("</li>");
    r += QStringLiteral("<li>%1 ").arg(totalPoints) + reportTr("control points") + QStringLiteral("</li>");
    r += QStringLiteral("<li>%1 ").arg(double(AverageOverlap()), 6, 'f', 1) + reportTr("% average overlapping")
         + QStringLiteral("</li></ul>");
    r += QStringLiteral("<h2>") + reportTr("Stitching quality") + QStringLiteral("</h2>");

    if (!groups.isEmpty()) {
        // A stored rms counts only while rmsValid holds; a negative value is also treated as not
        // yet optimised.
        const bool needsOptimising = !rmsValid || rms < 0.0;
        // The flag joins the figure and its icon, and is inserted into both the grade sentence and
        // the summary.
        QString flag = QString::fromLatin1(kBigSpan).arg(rms, 6, 'f', 2) + QStringLiteral("&nbsp;&nbsp;");
        if (needsOptimising)
            flag += QStringLiteral("<img src='UI:rms_warning.png'>");
        else if (rms < 5.0)
            flag += QStringLiteral("<img src='UI:rms_flag-green.png'>");
        else if (rms < 10.0)
            flag += QStringLiteral("<img src='UI:rms_flag-orange.png'>");
        else
            flag += QStringLiteral("<img src='UI:rms_flag-red.png'>");

        // The wording has finer steps than the icon, and the limits differ: an rms of 5.5 reads as
        // good but carries the orange flag. Each limit belongs to the worse grade, so exactly 3.0
        // is very good.
        QString grade;
        if (needsOptimising)
            grade = reportTr("Panorama needs to be optimized : %1");
        else if (rms < 3.0)
            grade = reportTr("Global RMS is excellent : %1");
        else if (rms < 4.0)
            grade = reportTr("Global RMS is very good : %1");
        else if (rms < 6.0)
            grade = reportTr("Global RMS is good : %1");
        else if (rms < 8.0)
            grade = reportTr("Global RMS is not so good. Some links could be bad : %1");
        else if (rms < 10.0)
            grade = reportTr("Global RMS is poor. You should review this panorama : %1");
        else
            grade = reportTr("Global RMS is very poor. Something is wrong with this panorama : %1");
        r += QStringLiteral("<p>%1</p>").arg(grade.arg(flag));
        s += QStringLiteral("RMS : %1 ").arg(flag) + reportTr("with") + QStringLiteral(" ")
             + QString::fromLatin1(kBigSpan).arg(totalPoints) + QStringLiteral(" ") + reportTr("control points")
             + QStringLiteral("<br>");
        // This request depends on rmsValid alone; a negative rms by itself changes just the flag
        // and the grade.
        if (!rmsValid) {
            r += QStringLiteral("<p>") + QStringLiteral("<a href='<panorama_optimize>'><img src='UI:links_optimize.png'></a>")
                 + QStringLiteral(" : ")
                 + reportTr("You need to optimize the panorama again because control points have changed.")
                 + QStringLiteral("</p>");
        }

        // Bad links of the main panorama, the worst first.
        struct BadLink
        {
            // Zero-based picture indexes with v not above w; 1 is added when they are shown.
            int v, w;
            double rms;
        };
        std::vector<BadLink> bad;
        // The groups are sorted by size, so the first is the largest and stands for the main
        // panorama. Bad links in the other groups are not listed.
        QVector<int> main = groups.front();
        std::sort(main.begin(), main.end());
        for (int a = 0; a < main.size(); ++a) {
            // Starting at a visits each unordered pair once and includes the links of a picture
            // with itself.
            for (int b = a; b < main.size(); ++b) {
                const int v = main[a], w = main[b];
                // Pairs without control points are passed over before their link is fetched.
                if (linkPointCounts.valueCopy(v, w) <= 0)
                    continue;
                const double linkRms = links.valueCopy(v, w).rms;
                if (linkRms > 10.0)
                    bad.push_back({v, w, linkRms});
            }
        }
        if (!bad.empty()) {
            // Links with equal rms keep their picture order.
            std::stable_sort(bad.begin(), bad.end(), [](const BadLink& x, const BadLink& y) { return x.rms > y.rms; });
            QString items, shortItems;
            // At most 20 links are written out: 23 bad links give 20 entries and a note of 3 more.
            const size_t shown = std::min<size_t>(bad.size(), 20);
            for (size_t k = 0; k < shown; ++k) {
                const QString v = QString::number(bad[k].v + 1), w = QString::number(bad[k].w + 1);
                // All five values go in with one arg call, so markers inside a value are not
                // replaced in turn. Numbers 1 and 2 appear twice, in the link target and in the
                // visible text, and both use the one-based picture numbers.
                items += QStringLiteral("<li>%3 : <a style='color:#F0F0F0' href='<opencontrolpointeditor_%1_%2>'>%4 %1 %5 %2</a></li>")
                             .arg(v, w, QString::number(bad[k].rms, 'g', QLocale::FloatingPointShortest),
                                  reportTr("images"), reportTr("and"));
                shortItems += QStringLiteral("<a style='color:#F0F0F0' href='<opencontrolpointeditor_%1_%2>'>(%1,%2)</a> ")
                                  .arg(v, w);
            }
            if (bad.size() > 20) {
                const QString more = QStringLiteral("... ") + reportTr("%1 more links").arg(bad.size() - 20);
                items += more;
                shortItems += more;
            }
            r += QStringLiteral("<p>") + reportTr("Some bad links are present in the panorama. You should have a look at them :")
                 + QStringLiteral("</p>");
            r += QStringLiteral("<ul>%1</ul>").arg(items);
            s += reportTr("Bad links") + QStringLiteral(" : %1<br>").arg(shortItems);
        }
    } else {
        r += reportTr("No link at all !");
        s += reportTr("No link at all !") + QStringLiteral("<br>");
    }

    QString orphans;
    for (int k = 0; k < n; ++k) {
        if (!linked[size_t(k)])
            orphans += QStringLiteral("%1 ").arg(k + 1);
    }
    if (!orphans.isEmpty()) {
        // The markup is part of the translated text, so a translation has to keep the tags as well
        // as the marker.
        r += reportTr("<p>Some images have no link: <span style='font-size:x-large; font-weight:bold'>%1</span></p>").arg(orphans);
        s += reportTr("Orphan") + QStringLiteral(" : %1<br>").arg(orphans);
    }

    // Group 0, the main panorama, is listed with the others. Groups are numbered from 0, pictures
    // from 1.
    if (groups.size() > 1) {
        r += reportTr("<p>This panorama has sub-panoramas without any link between them and the main panorama. Here's the detail:</p><ul>");
        for (int k = 0; k < groups.size(); ++k) {
            r += reportTr("<li>Panorama %1 :<br/>").arg(k);
            for (int picture : groups[k])
                r += QStringLiteral(" %1").arg(picture + 1);
            r += QStringLiteral("</li>");
        }
        s += reportTr("Sub-panoramas");
    }

    // The largest absolute value of the three coefficients over the cameras with the standard
    // model; cameras of other models are passed over, and with none left the value stays 0 and no
    // warning appears.
    double distortion = 0.0;
    for (const Camera& c : cameras) {
        if (c.model != LensModel_standard)
            continue;
        distortion = std::max({distortion, std::fabs(c.k1), std::fabs(c.k2), std::fabs(c.k3)});
    }
    if (distortion > 0.25) {
        const QString warning = QStringLiteral(
            "<img src='UI:rms_warning.png'> Some estimated distortion coefficients are high. Please make sure you set the right lens type.");
        r += QStringLiteral("<br>") + warning;
        s += warning;
    }

    if (report)
        *report = r;
    if (summary)
        *summary = s;
}
