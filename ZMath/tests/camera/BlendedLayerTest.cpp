/*
 * Checks the defaults, the enabled count, copying and equality of a layer that holds a list of
 * image entries. Copies are changed and compared with their source, which must stay as it was.
 */
#include "camera/BlendedLayer.h"

#include <gtest/gtest.h>

TEST(BlendedLayer, NewLayer)
{
    const BlendedLayer layer;
    EXPECT_EQ(layer.name, QStringLiteral("Blended layer"));
    EXPECT_TRUE(layer.images.isEmpty());
    EXPECT_EQ(layer.extra, 0);
    EXPECT_EQ(layer.output, 1);
    EXPECT_EQ(layer.enabledCount(), 0);

    const LayerImageEntry entry;
    EXPECT_EQ(entry, LayerImageEntry(0, 1, 1, 1));
}

TEST(BlendedLayer, EnabledCountAndCopyOnWrite)
{
    BlendedLayer layer;
    layer.images << LayerImageEntry(0, 1, 1, 1) << LayerImageEntry(1, 0, 1, 1)
                 << LayerImageEntry(2, 1, 0, 1);
    // One of the three entries has its output switched off and does not count.
    EXPECT_EQ(layer.enabledCount(), 2);

    BlendedLayer copy(layer);
    EXPECT_EQ(copy, layer);
    // Appending raises the copy's count from 2 to 3, and clearing the first output brings it back
    // to 2.
    copy.images.append(LayerImageEntry(3, 1, 1, 1));
    copy.images[0].output = 0;
    EXPECT_EQ(layer.images.size(), 3);
    EXPECT_EQ(layer.images[0].output, 1);
    EXPECT_EQ(copy.enabledCount(), 2);
    EXPECT_NE(copy, layer);
}

TEST(BlendedLayer, Equality)
{
    BlendedLayer a;
    a.images << LayerImageEntry(0, 1, 1, 1) << LayerImageEntry(1, 1, 1, 1);
    BlendedLayer reordered = a;
    std::swap(reordered.images[0], reordered.images[1]);
    EXPECT_NE(a, reordered);

    // Each change touches one property of a fresh copy, so a member left out of the comparison
    // shows up under its own label.
    struct Change { const char* what; void (*apply)(BlendedLayer&); } changes[] = {
        {"name", [](BlendedLayer& l) { l.name = QStringLiteral("Other"); }},
        {"extra", [](BlendedLayer& l) { l.extra = 2; }},
        {"output", [](BlendedLayer& l) { l.output = 0; }},
        {"fourth value", [](BlendedLayer& l) { l.images[1].reserved = 0; }},
        {"entry count", [](BlendedLayer& l) { l.images.removeLast(); }},
    };
    for (const Change& c : changes) {
        BlendedLayer b = a;
        EXPECT_EQ(b, a);
        c.apply(b);
        EXPECT_FALSE(b == a) << c.what;
        EXPECT_TRUE(b != a) << c.what;
    }
}
