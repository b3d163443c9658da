#pragma once
// Picture records for preview tests whose pixels are made in memory instead of read from files.

#include "records/ImageDef.h"
#include "ZImage.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// A picture record whose pixels are made in memory at every size it is locked at; it counts its
// locks and can run a hook on each.
class MemoryPicture : public ImageDef
{
public:
    MemoryPicture(int w, int h, uint8_t red)
        : m_red(red)
    {
        filePath = QString("memory-%1.tif").arg(red);
        width = w;
        height = h;
        componentsPerPixel = 3;
        bitsPerComponent = 8;
    }
    ZImage* Lock(int w, int h, bool fullDepth) override
    {
        locks.push_back({w, h});
        EXPECT_TRUE(fullDepth);
        ++held;
        auto& image = images[{w, h}];
        image = std::make_unique<ZImage>(w, h, ZImage::RGB, 8, true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image->line(y)[3 * x] = m_red;
        if (reshape)
            reshape(*image);
        if (onLock)
            onLock();
        return image.get();
    }
    void Unlock(int w, int h, bool) override
    {
        EXPECT_TRUE(images.count({w, h})) << w << "x" << h;
        --held;
    }
    void Unlock(const ZImage* image) override
    {
        bool handedOut = false;
        for (const auto& made : images)
            handedOut = handedOut || made.second.get() == image;
        EXPECT_TRUE(handedOut);
        --held;
    }

    std::vector<std::pair<int, int>> locks;
    int held = 0;
    std::function<void()> onLock;
    std::function<void(ZImage&)> reshape; // changes each image made, before it is handed out

private:
    uint8_t m_red;
    std::map<std::pair<int, int>, std::unique_ptr<ZImage>> images;
};
