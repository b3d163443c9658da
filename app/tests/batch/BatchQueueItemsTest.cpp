// The batch queue panel's items: the names of the queue folder, which saved projects are queued,
// and the start-up question about items left over from an earlier run.

#include "batch/UIBatchManager.h"
#include "settings/ApplicationSettings.h"

#include "gpu/GpuRenderer.h"
#include "jobs/BatchManager.h"
#include "jobs/PanoVideo.h"
#include "project/PanoVideoDef.h"
#include "VideoKernel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Gives every test a queue panel over an empty data folder of its own, with the kernel started and
// no GPU renderer. Tests write items into the queue folder by hand and then ask the panel about
// them.
class BatchQueueItems : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        initVideoKernel(QStringLiteral("App 1.0"), QStringLiteral("1.0.0.0"));
        // An empty pointer means there is no renderer, so a job started by a test needs no
        // graphics device.
        PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });
        application.reset();
        application.dataLocation = data.path();
        // The settings must be in place before the panel is built and used, since the queue
        // folder's path comes from their data location.
        globalApplicationSettings = &application;
        panel = std::make_unique<UIBatchManager>(nullptr);
    }
    void TearDown() override
    {
        // The panel goes first, while the settings and the kernel that it and its jobs use are
        // still there; the rest is undone in the reverse order of SetUp().
        panel.reset();
        globalApplicationSettings = nullptr;
        PanoVideo::setRendererFactory({});
        stopVideoKernel();
    }
    // Spelled out here rather than asked of the panel, so the tests also pin where the queue lies
    // below the data location.
    QString folder() const { return data.path() + QStringLiteral("/User/Batch/"); }
    void writeItem(const QString& name, bool valid = true)
    {
        QDir().mkpath(folder());
        if (valid) {
            ASSERT_TRUE(PanoVideoDef().saveProject(folder() + name));
        } else {
            // The file has an item's name but no project inside, which makes it count as left over
            // and yet fail to load.
            QFile f(folder() + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not a project");
        }
    }
    int rows() const { return panel->findChild<QListWidget*>(QStringLiteral("listWidgetBatches"))->count(); }
    // Answers the next question box with the button; its text lands in *text.
    static void answer(QMessageBox::StandardButton button, QString* text)
    {
        // Call this before the code that asks: the question blocks its caller in an event loop of
        // its own, and the zero timer fires inside that loop. The string behind text must live
        // until then.
        QTimer::singleShot(0, [button, text] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            *text = box->windowTitle() + QLatin1Char('|') + box->text();
            box->button(button)->click();
        });
    }

    QTemporaryDir data;
    ApplicationSettings application;
    std::unique_ptr<UIBatchManager> panel;
};

} // namespace

TEST_F(BatchQueueItems, ItemNamesTakeTheLowestFreeNumber)
{
    EXPECT_EQ(UIBatchManager::newItemPath(), folder() + QStringLiteral("000.vvpj"));
    EXPECT_TRUE(QFileInfo(folder()).isDir()) << "the folder is made on the way";
    // With 000 and 001 taken the next name is 002; once 001 is removed the gap is filled first, so
    // the name is not simply the highest number plus one.
    writeItem(QStringLiteral("000.vvpj"));
    writeItem(QStringLiteral("001.vvpj"));
    EXPECT_EQ(UIBatchManager::newItemPath(), folder() + QStringLiteral("002.vvpj"));
    QFile::remove(folder() + QStringLiteral("001.vvpj"));
    EXPECT_EQ(UIBatchManager::newItemPath(), folder() + QStringLiteral("001.vvpj"));
}

TEST_F(BatchQueueItems, OnlyProjectsThatLoadAsStoredAreQueued)
{
    QTemporaryDir elsewhere;
    const QString good = elsewhere.filePath(QStringLiteral("trip.vvpj"));
    ASSERT_TRUE(PanoVideoDef().saveProject(good));
    const QString bad = elsewhere.filePath(QStringLiteral("broken.vvpj"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<nothing");
    }
    // Neither a file that does not parse nor one that does not exist may leave a row or a waiting
    // batch behind.
    panel->addProjectFile(bad);
    panel->addProjectFile(elsewhere.filePath(QStringLiteral("missing.vvpj")));
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(panel->batchManager()->pendingBatches().isEmpty());

    panel->addProjectFile(good);
    EXPECT_EQ(rows(), 1);
    ASSERT_EQ(panel->batchManager()->pendingBatches().size(), 1) << "queued without starting";
    Batch* batch = panel->batchManager()->pendingBatches().first();
    // The batch runs the copy, which took the first free name, and not the user's file; that file
    // must still exist afterwards.
    EXPECT_EQ(batch->projectPath(), folder() + QStringLiteral("000.vvpj"));
    EXPECT_TRUE(batch->ownsProjectFile) << "the copy in the queue folder is the runner's to remove";
    EXPECT_FALSE(batch->startWhenAdded);
    EXPECT_EQ(batch->actions(), QList<PanoVideo::ActionType>{PanoVideo::ACTION_RENDER});
    EXPECT_TRUE(QFileInfo::exists(good));

    // A project from elsewhere queued directly is never the runner's to remove.
    panel->on_addToBatchManager(good, {PanoVideo::ACTION_RENDER}, QStringLiteral("/out/frames/"), false);
    ASSERT_EQ(panel->batchManager()->pendingBatches().size(), 2);
    EXPECT_FALSE(panel->batchManager()->pendingBatches().last()->ownsProjectFile);
    auto* list = panel->findChild<QListWidget*>(QStringLiteral("listWidgetBatches"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("frames/*"));
    EXPECT_EQ(list->item(1)->toolTip(), QStringLiteral("Project: %1\nOutput: /out/frames/").arg(good));
    // The copy knows the project it was made of, and so does its row.
    EXPECT_EQ(batch->userProject(), good);
    EXPECT_EQ(list->item(0)->toolTip(), QStringLiteral("Project: %1\nOutput: ").arg(good));
}

TEST_F(BatchQueueItems, LeftOverItemsAtStartUp)
{
    EXPECT_FALSE(panel->resumeUnfinished()) << "no folder: no question";

    struct Case
    {
        QMessageBox::StandardButton button;
        bool result;
        int queued;
        int filesLeft;
    };
    // The unreadable item is neither queued nor removed, except by Discard. Yes queues the item
    // files themselves (no copies); the runner may already have finished and removed the first.
    for (const Case c : {Case{QMessageBox::No, false, 0, 3}, Case{QMessageBox::Discard, false, 0, 0},
                         Case{QMessageBox::Yes, true, 2, 3}}) {
        // Written anew for each case, because Discard empties the folder and a started runner may
        // remove items. Two of the three load, which gives the 2 rows expected after Yes.
        writeItem(QStringLiteral("000.vvpj"));
        writeItem(QStringLiteral("001.vvpj"), false);
        writeItem(QStringLiteral("002.vvpj"));
        QString text;
        answer(c.button, &text);
        EXPECT_EQ(panel->resumeUnfinished(), c.result) << c.button;
        EXPECT_EQ(text, QStringLiteral("Rendering jobs|Some unfinished rendering tasks have been detected.\n"
                                       "Do you want to render them ?"));
        EXPECT_EQ(rows(), c.queued) << c.button;
        const QStringList left = QDir(folder()).entryList({QStringLiteral("*.vvpj")}, QDir::Files);
        if (c.button == QMessageBox::Yes) {
            EXPECT_TRUE(left.contains(QStringLiteral("001.vvpj")));
            // A copy of a queued item would have taken the next free name, 003, so its absence
            // shows that the items themselves were queued.
            EXPECT_FALSE(left.contains(QStringLiteral("003.vvpj")));
        } else {
            EXPECT_EQ(left.size(), c.filesLeft) << c.button;
        }
    }
}
