#pragma once
// A panorama definition to render in the tests, with its picture records, a project folder and
// a temporary folder of its own, the picture I/O started and a 128 MiB pool.

#include "records/ImageDef.h"
#include "document/PanoDef.h"
#include "ZImageLibrary.h"
#include "ZPoolMemManager.h"
#include "ZTempFolderManager.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class RenderProjectFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(temp.isValid());
        initImageIO(nullptr);
        ZPoolMemManager::instance()->create(128, 8, 1);
        ZTempFolderManager* folders = ZTempFolderManager::instance();
        savedRoots = folders->roots();
        folders->setRoots({temp.path()});
    }
    void TearDown() override
    {
        pano.pictures.clear();
        records.clear();
        ZTempFolderManager::instance()->setRoots(savedRoots);
        ZPoolMemManager::instance()->create(16, 8, 1);
        exitImageIO();
    }

    QTemporaryDir dir, temp;
    QStringList savedRoots;
    PanoDef pano{0};
    struct Releaser { void operator()(ImageDef* p) const { ImageDef::Release(p); } };
    std::vector<std::unique_ptr<ImageDef, Releaser>> records;
};
