#pragma once
// Output layers of a panorama: named subsets of its pictures blended into separate images.

#include <QString>
#include <QVector>

// One picture's membership in an output layer.
struct LayerImageEntry
{
    int index;    // position of the picture in the panorama definition
    int output;   // non-zero: rendered into the layer's output
    int preview;  // non-zero: shown in the layer's preview
    int reserved; // 1 for every entry made by the system; not stored in project files

    LayerImageEntry(int index = 0, int output = 1, int preview = 1, int reserved = 1)
        : index(index), output(output), preview(preview), reserved(reserved) {}

    bool operator==(const LayerImageEntry& other) const
    {
        return index == other.index && output == other.output && preview == other.preview
               && reserved == other.reserved;
    }
    bool operator!=(const LayerImageEntry& other) const { return !(*this == other); }
};

class BlendedLayer
{
public:
    QString name;
    QVector<LayerImageEntry> images; // shared between copies until written
    int extra;
    int output;

    // Named by the translation of "Blended layer", no pictures, extra 0, output 1.
    BlendedLayer();
    BlendedLayer(const BlendedLayer& other) = default;
    BlendedLayer& operator=(const BlendedLayer& other) = default;

    // Number of entries rendered into the output.
    int enabledCount() const;

    bool operator==(const BlendedLayer& other) const;
    bool operator!=(const BlendedLayer& other) const { return !(*this == other); }
};
