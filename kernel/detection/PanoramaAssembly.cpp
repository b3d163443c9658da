// Templating, independent panoramas and the assembly of one panorama definition per panorama.

#include "detection/FindPanorama.h"

#include "commands/GroupDef.h"
#include "document/PanoDef.h"
#include "document/PanoDefFactory.h"
#include "KernelDatas.h"
#include "records/ImageDef.h"
#include "records/StackDef.h"

#include <QVariant>

#include <algorithm>

// Builds templateGroups in two steps: the template mode first yields groups of stack numbers in
// source, then each stack number is turned into a picture index, once per level. Groups left with
// fewer than two pictures are dropped because they link nothing. An unlisted template mode leaves
// source empty, so only whole-stack groups can follow.
void FindPanorama::templating()
{
    const GroupDatas& settings = group->datas;
    const int S = group->stacks.size();
    QVector<QPair<int, QVector<int>>> source;
    switch (settings.detection_templateMode) {
    case 0: {
        QVector<int> all;
        for (int s = 0; s < S; ++s)
            all << s;
        source.append({0, all});
        break;
    }
    case 1:
        // A ring over two stacks would give {0, 1} and {1, 0}, the same pair twice, so the pair is
        // written out once. With four stacks the loop gives {0, 1}, {1, 2}, {2, 3} and {3, 0}, the
        // last one closing the turn.
        if (S == 2) {
            source.append({0, {0, 1}});
        } else {
            for (int k = 0; k < S; ++k)
                source.append({0, {k, (k + 1) % S}});
        }
        break;
    case 2:
        source = FactoryFromAppFile::ReadMatches(settings.detection_linkReference);
        break;
    case 3:
        for (const auto& entry : settings.links)
            source.append({entry.kind, entry.pictures.toVector()});
        break;
    default:
        break;
    }

    templateGroups.clear();
    // With level linking off, only the first picture of each stack is linked. With it on, level l
    // links the l-th pictures: stacks {0, 1, 2} and {3, 4, 5} under template {0, 1} give {0, 3},
    // {1, 4} and {2, 5}.
    int depth = 1;
    if (settings.level_linkMode != 0)
        for (const StackDef* stack : group->stacks)
            depth = std::max(depth, stack ? stack->count() : 0);
    const int known = int(stacks.size());
    for (int l = 0; l < depth; ++l) {
        for (const auto& entry : source) {
            TemplateGroup g;
            g.mode = entry.first;
            for (int s : entry.second) {
                // A reference project or an explicit list may name stacks this group lacks.
                if (s < 0 || s >= known) {
                    // The same source entries are walked again for every level, so the message is
                    // limited to the first pass.
                    if (l == 0)
                        log(QStringLiteral("  Template stack %1 skipped: the group has %2 stacks\n").arg(s).arg(known));
                    continue;
                }
                const std::vector<int>& stack = stacks[std::size_t(s)];
                // A stack shorter than the current level adds nothing here; the group survives if
                // at least two other stacks still reach that level.
                if (int(stack.size()) > l)
                    g.pictures << stack[std::size_t(l)];
            }
            if (g.pictures.size() > 1)
                templateGroups.push_back(g);
        }
    }
    // These groups tie the pictures inside one stack together, on top of the groups above, which
    // run across stacks.
    if (settings.stack_linkMode == 1)
        for (const std::vector<int>& stack : stacks)
            if (stack.size() > 1)
                templateGroups.push_back({0, QList<int>(stack.begin(), stack.end())});

    log(QStringLiteral("TEMPLATING\n"));
    for (std::size_t k = 0; k < templateGroups.size(); ++k) {
        QString text;
        for (int p : templateGroups[k].pictures)
            text += QStringLiteral("%1 ").arg(p);
        text += QStringLiteral("Mode %1").arg(templateGroups[k].mode);
        log(QStringLiteral("   group[%1] : %2\n").arg(k).arg(text));
    }
}

// Splits the pictures into connected components of the match graph and stores them in panoramas,
// largest first. Pictures are numbered by their position in pictures, and each component is in
// ascending order.
void FindPanorama::findIndependentPanoramas()
{
    const int n = int(pictures.size());
    log(QStringLiteral("FINDING INDEPENDANT PANORAMAS\n"));
    panoramas.clear();
    // Here the match counts are not consulted, so pictures without any match also end up in the
    // single panorama.
    if (group->datas.isolate_allinone == 1) {
        std::vector<int> all(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            all[std::size_t(i)] = i;
        panoramas.push_back(all);
    } else {
        // Marks each stack member as connected to the stack's first picture, replacing any count
        // held there. The value -1 is nonzero, so the search below follows it, yet buildPanoDef
        // skips counts of zero or less and creates no link from it.
        if (group->datas.stack_linkMode == 0)
            for (const std::vector<int>& stack : stacks)
                for (std::size_t m = 1; m < stack.size(); ++m) {
                    matchCounts[stack[0]][stack[m]] = -1;
                    matchCounts[stack[m]][stack[0]] = -1;
                }
        std::vector<bool> remaining(static_cast<std::size_t>(n), true);
        std::vector<std::vector<int>> found;
        for (int seed = 0; seed < n; ++seed) {
            if (!remaining[std::size_t(seed)])
                continue;
            // Breadth-first growth gives the same component as repeated expansion.
            std::vector<bool> in(static_cast<std::size_t>(n), false);
            std::vector<int> queue{seed};
            in[std::size_t(seed)] = true;
            for (std::size_t q = 0; q < queue.size(); ++q) {
                const int j = queue[q];
                // Either direction of the matrix is enough to connect two pictures, so the counts
                // need not be symmetric.
                for (int k = 0; k < n; ++k)
                    if (!in[std::size_t(k)] && (matchCounts[j][k] != 0 || matchCounts[k][j] != 0)) {
                        in[std::size_t(k)] = true;
                        queue.push_back(k);
                    }
            }
            std::vector<int> component;
            for (int k = 0; k < n; ++k)
                if (in[std::size_t(k)]) {
                    component.push_back(k);
                    remaining[std::size_t(k)] = false;
                }
            // A picture connected to nothing forms a component of one and is left out of the
            // result.
            if (component.size() > 1)
                found.push_back(component);
        }
        // The stable sort keeps components of equal size in the order of their lowest picture
        // index, which makes the numbering repeatable.
        std::stable_sort(found.begin(), found.end(),
                         [](const std::vector<int>& a, const std::vector<int>& b) { return a.size() > b.size(); });
        panoramas = found;
    }
    log(QStringLiteral("  Found %1 panoramas\n").arg(panoramas.size()));
    for (std::size_t k = 0; k < panoramas.size(); ++k) {
        log(QStringLiteral("    Panorama %1: %2 pictures : \n").arg(k).arg(panoramas[k].size()));
        for (int p : panoramas[k])
            log(QStringLiteral("%1 ").arg(p));
        log(QStringLiteral("\n"));
    }
    log(QStringLiteral("\n"));
}

// Creates the definition for one panorama. The entries of list are group-wide picture indices,
// while everything stored in the definition uses positions within list, called a and b here. The
// object is allocated with new and handed to the caller.
PanoDef* FindPanorama::buildPanoDef(const std::vector<int>& list)
{
    const GroupDatas& settings = group->datas;
    const int m = int(list.size());
    auto* p = new PanoDef(group->groupNumber);
    // The cast assigns just the PanoDatas part, so the group's settings are copied without
    // touching the other members of PanoDef.
    static_cast<PanoDatas&>(*p) = group->panoDatas;
    for (int k = 0; k < 5; ++k)
        p->benchmark[PanoDef::DetectionImages + k] = statistics[k];
    p->detected = true;
    p->detectionNumber = detectedPanoramaCount();

    std::shared_ptr<QVector<QVector<PanoLink>>> initial;
    if (initialMatches)
        initial = std::make_shared<QVector<QVector<PanoLink>>>(m, QVector<PanoLink>(m));
    for (int a = 0; a < m; ++a) {
        const int ga = list[std::size_t(a)];
        p->pictures.append(pictures[std::size_t(ga)]);
        for (int b = 0; b < m; ++b) {
            const int gb = list[std::size_t(b)];
            const int count = matchCounts ? matchCounts[ga][gb] : 0;
            if (count <= 0)
                continue;
            p->linkPointCounts.insert(a, b, count);
            p->links.insert(a, b, links.valueCopy(ga, gb));
            if (initial)
                (*initial)[a][b] = (*initialMatches)[ga][gb];
        }
    }
    p->initialMatches = initial;

    // Stacks by picture identity, in the group's order.
    QVector<QVector<int>> localStacks;
    for (const StackDef* stack : group->stacks) {
        if (!stack)
            continue;
        // Stack members outside this panorama and pictures that no longer exist are passed over,
        // so a stack may shrink to one entry, which is still kept.
        QVector<int> local;
        for (const QPointer<ImageDef>& picture : stack->pictures)
            for (int a = 0; a < m; ++a)
                if (picture && pictures[std::size_t(list[std::size_t(a)])] == picture.data()) {
                    local << a;
                    break;
                }
        if (!local.isEmpty())
            localStacks << local;
    }
    p->stacks = localStacks;

    BlendedLayer layer;
    for (int a = 0; a < m; ++a)
        layer.images.append(LayerImageEntry(a));
    p->layers = {layer};

    if (!group->destinationFolder.isEmpty()) {
        p->projectFolderTpl = group->destinationFolder;
        p->renderFolderTpl = group->destinationFolder;
    }
    p->siftQuality = settings.detection_quality;
    p->siftCpNumber = settings.validation_keys;
    p->ransacModel = settings.ransac_model;
    if (settings.stack_linkMode == 0) {
        p->optimOptions.hardlink = true;
        p->optimOptions.hardlinks = localStacks;
    }
    // Translates template groups to local positions: with list {2, 5, 7}, the group {5, 6, 7}
    // becomes {1, 2}. A group with fewer than two pictures in this panorama is dropped.
    for (const TemplateGroup& entry : templateGroups) {
        QVector<int> local;
        for (int g : entry.pictures) {
            const auto at = std::find(list.begin(), list.end(), g);
            if (at != list.end())
                local << int(at - list.begin());
        }
        if (local.size() > 1)
            p->optimOptions.matLGLink.append({entry.mode, local});
    }
    // This has to follow the stack handling above, because the hardlink flag set there is passed
    // in.
    if (p->optimOptions.automaticSettings) {
        QList<ImageDef*> all;
        for (ImageDef* picture : pictures)
            all << picture;
        p->optimOptions.ChooseAutomaticSettings(all, group->stacks, p->optimOptions.hardlink);
    }
    return p;
}
