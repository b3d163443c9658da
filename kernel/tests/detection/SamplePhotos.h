#pragma once
// The eleven bundled photographs of four scenes, in a fixed order: pier 1-3 (indices 0-2), hill
// 1-3 (3-5), ledge 1-3 (6-8), uttower left and right (9, 10).

#include <QDir>
#include <QStringList>

#include <utility>
#include <vector>

namespace samplephotos {

inline QStringList paths()
{
    const QDir root(QStringLiteral(SAMPLE_DATA_DIR "/photos"));
    QStringList files;
    for (const char* set : {"pier", "hill", "ledge", "uttower"}) {
        QDir dir(root.filePath(QLatin1String(set)));
        for (const QString& name : dir.entryList({QStringLiteral("*.JPG"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
            files << dir.filePath(name);
    }
    return files;
}

// Which scene a photograph belongs to: 0 pier, 1 hill, 2 ledge, 3 uttower.
inline int sceneOf(int index)
{
    return index < 9 ? index / 3 : 3;
}

// The pairs a panorama tool links (cpfind --multirow): every pair of hill and ledge, pier 1-2
// and 2-3, the two uttower pictures.
inline const std::vector<std::pair<int, int>>& linkedPairs()
{
    static const std::vector<std::pair<int, int>> pairs = {{0, 1}, {1, 2}, {3, 4}, {3, 5}, {4, 5},
                                                           {6, 7}, {6, 8}, {7, 8}, {9, 10}};
    return pairs;
}

} // namespace samplephotos
