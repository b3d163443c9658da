// The seam graphs of a real render (the pier photographs, one graph and in bands) cut as Boost
// Graph's max-flow cuts them: every solve's cut costs the minimum Boost finds for the problem
// the graph holds at that moment (the same labels up to ties of equal energy).

#include "render/RenderFinalZic.h"

#include "KernelContext.h"
#include "kernel/tests/PierProject.h"
#include "kernel/tests/render/RenderProjectFixture.h"
#include "kernel/tests/seams/BoostMaxFlow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <mutex>

namespace {

struct Record
{
    std::mutex mutex;
    int solves = 0;
    int nodesMax = 0;
    double worst = 0.0; // largest relative difference of our cut's cost from Boost's
    double flowSum = 0.0;
} g_record;

void compareWithBoost(const MaxFlowGraph& graph)
{
    if (graph.nodeCount() == 0)
        return;
    const boostflow::Problem p = boostflow::Problem::of(graph);
    boostflow::Solver boost(p);
    boost.solve();
    // Both cuts priced alike in double precision (the flows themselves sum in float).
    const double ref = p.cutCost(boost.sides());
    const double ours = p.cutCost(boostflow::Problem::sidesOf(graph));
    std::lock_guard<std::mutex> lock(g_record.mutex);
    ++g_record.solves;
    g_record.nodesMax = std::max(g_record.nodesMax, graph.nodeCount());
    g_record.worst = std::max(g_record.worst, std::abs(ours - ref) / std::max(1.0, ref));
    g_record.flowSum += ref;
}

class PierSeamFlowTest : public RenderProjectFixture
{
};

} // namespace

TEST_F(PierSeamFlowTest, EverySeamCutIsMinimalAsBoostGraphFindsIt)
{
    if (!QFileInfo::exists(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR))))
        GTEST_SKIP() << "pier photographs not available";
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        parallelThreads = threads;
        {
            std::lock_guard<std::mutex> lock(g_record.mutex);
            g_record.solves = 0;
            g_record.nodesMax = 0;
            g_record.worst = 0.0;
        }
        pano.pictures.clear();
        records.clear();
        pier::RecordList pictures;
        QString error;
        ASSERT_TRUE(pier::load(pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR)), 1000, 500, pano, pictures, error))
            << error.toStdString();
        pano.projectFilename = QDir(dir.path()).filePath(QStringLiteral("pier.pano"));
        pano.renderFolderTpl = dir.path();
        pano.renderFilenameTpl = QStringLiteral("pier%1").arg(threads);
        pano.fileType = QStringLiteral("tif");
        pano.fileDepth = 8;
        pano.cutting = 1;
        pano.blendMode = 2;
        MaxFlowGraph::setSolveObserver(compareWithBoost);
        RenderFinalZic renderer(false);
        QSignalSpy errors(renderer.messageConnector(), &ZMessageConnector::errorMessage);
        const int result = renderer.render(&pano);
        MaxFlowGraph::setSolveObserver(nullptr);
        pano.pictures.clear();
        ASSERT_EQ(result, 0) << (errors.isEmpty() ? std::string() : errors.first().first().toString().toStdString());
        std::lock_guard<std::mutex> lock(g_record.mutex);
        EXPECT_GT(g_record.solves, 2);
        EXPECT_GT(g_record.nodesMax, 10000);
        EXPECT_LT(g_record.worst, 1e-5);
    }
}
