// The rotation estimators on the pier photographs: the control points of the script's pairs
// (1-2 and 2-3) with 30 % random wrong matches added, against the script's optimised cameras.

#include "kernel/tests/PierProject.h"

#include "detection/RansacEstimators.h"
#include "detection/RotationRansac.h"

#include "KernelContext.h"

#include <gtest/gtest.h>

#include <random>

namespace {

double angleDegrees(const ZMatrix& A, const ZMatrix& B)
{
    const ZMatrix D = A * ZMatrix::transposed(B);
    const double s0 = D.at(2, 1) - D.at(1, 2), s1 = D.at(0, 2) - D.at(2, 0),
                 s2 = D.at(1, 0) - D.at(0, 1);
    return std::atan2(0.5 * std::sqrt(s0 * s0 + s1 * s1 + s2 * s2),
                      (D.at(0, 0) + D.at(1, 1) + D.at(2, 2) - 1) / 2)
           * 180 / M_PI;
}

} // namespace

TEST(RotationPierTest, ScriptPairsWithWrongMatches)
{
    PanoDef pano(0);
    pier::RecordList records;
    QString error;
    const QString script = pier::scriptPath(QStringLiteral(SAMPLE_DATA_DIR));
    ASSERT_TRUE(pier::load(script, 800, 400, pano, records, error)) << error.toStdString();
    PanoToolsReader reader;
    ASSERT_TRUE(reader.Read(script));
    const int savedThreads = parallelThreads;
    parallelThreads = 2;

    for (const auto& pair : {std::make_pair(0, 1), std::make_pair(1, 2)}) {
        SCOPED_TRACE(pair.first);
        const auto it = reader.controlPointGrid.find({pair.first, pair.second});
        ASSERT_NE(it, reader.controlPointGrid.end());
        const QList<PanoToolsControlPoint>& points = it->second;
        const int good = points.size();
        const int wrong = (3 * good) / 7; // 30 % of all
        const int n = good + wrong;
        Camera a = pano.cameras[pair.first];
        Camera b = pano.cameras[pair.second];
        const ZMatrix truth = b.rotation * ZMatrix::transposed(a.rotation);

        PanoLink link(n);
        link.scores = ZMatrix(n, 1);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u01(0, 1);
        for (int k = 0; k < good; ++k) {
            link.points1.at(0, k) = points[k].y;
            link.points1.at(1, k) = points[k].x;
            link.points2.at(0, k) = points[k].Y;
            link.points2.at(1, k) = points[k].X;
            link.scores.at(k, 0) = u01(rng);
        }
        for (int k = good; k < n; ++k) {
            link.points1.at(0, k) = u01(rng) * 2 * a.cy;
            link.points1.at(1, k) = u01(rng) * 2 * a.cx;
            link.points2.at(0, k) = u01(rng) * 2 * b.cy;
            link.points2.at(1, k) = u01(rng) * 2 * b.cx;
            link.scores.at(k, 0) = u01(rng) + 0.5;
        }
        const auto kept = [&](const std::vector<int>& inliers) {
            int count = 0;
            for (int k : inliers)
                count += k < good;
            return double(count) / good;
        };

        // Cameras in their own frames.
        a.rotation.setIdentity();
        b.rotation.setIdentity();
        a.updateGeometry(0);
        b.updateGeometry(0);

        // The rotation estimator with the script's field of view, as the motion analysis calls it.
        Camera fa = a, fb = b;
        fa.f = 2 * std::atan(a.cx / a.f);
        fb.f = 2 * std::atan(b.cx / b.f);
        std::vector<int> inliers;
        ZMatrix rotation;
        int count = 0;
        estimateRotationRansac(inliers, nullptr, link, n, rotation, 0, fa.f, fa, fb, -1, &count,
                               true, 0, false, false, false, true);
        // The fits read the lens without its distortion, which the script's cameras have: some
        // half a degree from their rotation.
        EXPECT_LT(angleDegrees(rotation, truth), 1.0);
        EXPECT_GE(kept(inliers), 0.95);

        // Calibrated ray pairs with the script's prior.
        std::vector<RayPair> rays;
        std::vector<int> indices;
        buildRayPairs(nullptr, rays, indices, link, n, a, b);
        std::vector<int> rayInliers;
        ZMatrix prior = truth;
        ZOSAC_Rot3D2(rayInliers, nullptr, rays, indices, prior, 0);
        // The rotation is the best two-pair candidate's, not refitted.
        EXPECT_LT(angleDegrees(prior, truth), 1.0);
        EXPECT_GE(kept(rayInliers), 0.95);
    }
    parallelThreads = savedThreads;
}
