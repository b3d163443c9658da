// The renderer of the video jobs: made by the first job, shared by the jobs created on it, kept
// until the last of them is gone, and its status messages reach every job using it.

#include "jobs/PanoVideo.h"

#include "gpu/GpuRenderer.h"

#include <QCoreApplication>
#include <QOpenGLContext>

#include <gtest/gtest.h>

#include <memory>

TEST(PanoVideoRenderer, SharedByTheJobsAndDestroyedAfterTheLast)
{
    PanoVideoDef source;
    auto* maker = new PanoVideo(&source, nullptr);
    ASSERT_NE(maker->renderer(), nullptr);
    // The context goes to the job's thread, the renderer object stays here.
    EXPECT_EQ(maker->renderer()->context()->thread(), maker);
    EXPECT_EQ(maker->renderer()->thread(), QThread::currentThread());

    auto* borrower = new PanoVideo(&source, maker);
    EXPECT_EQ(borrower->renderer(), maker->renderer());
    std::weak_ptr<GpuRenderer> alive = maker->sharedRenderer();

    QStringList status;
    QObject::connect(borrower, &PanoVideo::statusMsg, [&](const QString& text, int) { status << text; });
    emit maker->renderer()->statusMsg(QStringLiteral("Decoding"), 5);
    EXPECT_EQ(status, QStringList{"Decoding"});

    // A run on the maker: when its thread ends the context is back on the owner's thread.
    maker->setActionBody(PanoVideo::ACTION_MOTIONS, [] {});
    maker->prepareMotions();
    maker->start();
    ASSERT_TRUE(maker->waitFinished());
    EXPECT_EQ(alive.lock()->context()->thread(), QThread::currentThread());

    delete maker;
    ASSERT_FALSE(alive.expired());
    EXPECT_TRUE(borrower->renderer()->makeCurrent());
    borrower->renderer()->doneCurrent();
    delete borrower;
    EXPECT_TRUE(alive.expired());
}
