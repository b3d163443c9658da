// Computes the GLOH reduction resources GLOH_PCA_144to{32,64,72,128}.xml: the mean of the
// normalised and clipped 144-value histograms of a training set, the principal directions as
// orthonormal rows by decreasing variance and those variances; the smaller files are the leading
// rows of the largest.
//
// Training set (fixed, so the result is reproducible): the pier and hill photographs of
// samples/photos at full, 0.75x and 0.5x size, and eight rendered textures (discs, bars and
// shaded patches from a seeded generator) at 1x, 0.7x and 0.5x.
//
// Usage: gloh_pca_tool <samples folder> <output folder>

#include "FeaturePoint.h"
#include "ZImage.h"
#include "ZImageLibrary.h"
#include "detectors/Gloh.h"

#include <Eigen/Eigenvalues>

#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Paints 220 antialiased shapes over a flat ground, cycling by k % 3 through discs (74), turned
// bars (73) and shaded patches (73), later ones covering earlier ones. Every random value comes
// from the one generator in sequence, so adding or dropping a single draw changes all that follows
// for every seed, and with it the training set.
QImage texture(int width, int height, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(int(unit(rng) * 359), 40, 128));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (int k = 0; k < 220; ++k) {
        const QColor colour = QColor::fromHsv(int(unit(rng) * 359), int(unit(rng) * 255), int(unit(rng) * 255));
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const double x = unit(rng) * width, y = unit(rng) * height;
        const double size = 4 + unit(rng) * 40;
        switch (k % 3) {
        case 0:
            painter.drawEllipse(QPointF(x, y), size, size * (0.5 + unit(rng)));
            break;
        case 1:
            painter.save();
            // Moving the origin before rotating turns the bar about its own centre; save and
            // restore keep the transform off the next shapes. Size 20 gives a bar of 40 by 10.
            painter.translate(x, y);
            painter.rotate(unit(rng) * 180);
            painter.drawRect(QRectF(-size, -size / 4, 2 * size, size / 2));
            painter.restore();
            break;
        default: {
            // The shading ends halfway into the patch: at size 20 it reaches the dark colour where
            // dx + dy is 40, while the far corner of the 40 by 30 patch lies at 70, so the rest
            // stays evenly dark.
            QLinearGradient shade(QPointF(x, y), QPointF(x + size, y + size));
            shade.setColorAt(0, colour);
            shade.setColorAt(1, colour.darker(250));
            painter.setBrush(shade);
            painter.drawRect(QRectF(x, y, 2 * size, 1.5 * size));
            break;
        }
        }
    }
    return image;
}

// Runs detect() only for the histograms it leaves in the vector through histogramLog, which must
// therefore be set before the call. The detector dies on return, so its pointer to the caller's
// vector does not outlive the call.
void collect(const ZImage& picture, std::vector<float>& histograms)
{
    gloh::Gloh detector(144);
    detector.histogramLog = &histograms;
    detector.detect(picture);
}

void collectScales(const ZImage& picture, const std::vector<double>& scales, std::vector<float>& histograms)
{
    for (double s : scales) {
        // Each scale starts from the untouched picture, so scales do not compound: a 640x480
        // texture at 0.7 is 448x336, and at 0.5 it is 320x240 rather than half of the former.
        ZImage copy(picture);
        if (s != 1.0)
            copy.resize(std::max(1, int(picture.width() * s + 0.5)), std::max(1, int(picture.height() * s + 0.5)));
        const std::size_t before = histograms.size();
        collect(copy, histograms);
        std::fprintf(stderr, "  %dx%d: %zu histograms\n", copy.width(), copy.height(),
                     (histograms.size() - before) / 144);
    }
}

// Values go out row by row, four to a line, whatever Eigen's own storage order: with 144 columns,
// k = 145 is row 1, column 1. They are narrowed to float to match the declared type, and nine
// significant digits are enough to read the same float back.
QByteArray matrixElement(const char* name, const Eigen::MatrixXd& m)
{
    QByteArray out;
    out += "<" + QByteArray(name) + " type_id=\"opencv-matrix\">\n";
    out += "  <rows>" + QByteArray::number(int(m.rows())) + "</rows>\n";
    out += "  <cols>" + QByteArray::number(int(m.cols())) + "</cols>\n";
    out += "  <dt>f</dt>\n  <data>";
    const Eigen::Index count = m.rows() * m.cols();
    for (Eigen::Index k = 0; k < count; ++k) {
        out += k % 4 == 0 ? "\n    " : " ";
        char number[32];
        std::snprintf(number, sizeof number, "%.8e", double(float(m(k / m.cols(), k % m.cols()))));
        out += number;
    }
    out += "</data></" + QByteArray(name) + ">\n";
    return out;
}

bool writeResource(const QString& path, const Eigen::RowVectorXd& mean, const Eigen::MatrixXd& vectors,
                   const Eigen::VectorXd& values)
{
    QByteArray text = "<?xml version=\"1.0\"?>\n<opencv_storage>\n";
    text += matrixElement("mean", mean);
    text += matrixElement("e_vectors", vectors);
    text += matrixElement("e_values", values);
    text += "</opencv_storage>\n";
    // QSaveFile replaces the target only in commit(), so a failed or short write leaves an earlier
    // resource as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    return file.commit();
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <samples folder> <output folder>\n", argv[0]);
        return 2;
    }
    const QString samples = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    initImageIO(nullptr);

    std::vector<float> histograms;
    const QStringList photos = {"photos/pier/1.JPG", "photos/pier/2.JPG", "photos/pier/3.JPG",
                                "photos/hill/1.JPG", "photos/hill/2.JPG", "photos/hill/3.JPG"};
    for (const QString& name : photos) {
        const QString path = samples + QLatin1Char('/') + name;
        if (!QFile::exists(path)) {
            std::fprintf(stderr, "missing training picture %s\n", qPrintable(path));
            return 1;
        }
        std::fprintf(stderr, "%s\n", qPrintable(name));
        ZImage picture;
        picture.load(path, ZImage::Grey);
        collectScales(picture, {1.0, 0.75, 0.5}, histograms);
    }
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::fprintf(stderr, "texture %u\n", seed);
        collectScales(ZImage(texture(640, 480, seed)), {1.0, 0.7, 0.5}, histograms);
    }

    const Eigen::Index n = Eigen::Index(histograms.size() / 144);
    // Fewer samples than the 144 dimensions could not span them all; the floor of 1000 stays well
    // above that and keeps the divisor n - 1 positive.
    if (n < 1000) {
        std::fprintf(stderr, "too few histograms (%ld)\n", long(n));
        return 1;
    }
    // A view of the vector without a copy, row-major because each run of 144 floats is one
    // histogram. The vector must not grow while the view is in use; the cast below then makes a
    // double copy for the sums.
    const Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, 144, Eigen::RowMajor>> samplesMatrix(histograms.data(), n, 144);
    const Eigen::MatrixXd data = samplesMatrix.cast<double>();
    const Eigen::RowVectorXd mean = data.colwise().mean();
    const Eigen::MatrixXd centred = data.rowwise() - mean;
    const Eigen::MatrixXd covariance = (centred.transpose() * centred) / double(n - 1);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(covariance);
    if (solver.info() != Eigen::Success) {
        std::fprintf(stderr, "eigen decomposition failed\n");
        return 1;
    }
    // Decreasing variance; each direction's sign makes its largest component positive.
    Eigen::MatrixXd vectors(128, 144);
    Eigen::VectorXd values(128);
    for (int k = 0; k < 128; ++k) {
        // The solver sorts eigenvalues in increasing order, so reading starts at the end: k = 0
        // takes column 143, k = 127 takes column 16, and the 16 weakest directions are dropped.
        const int source = 143 - k;
        Eigen::VectorXd v = solver.eigenvectors().col(source);
        Eigen::Index largest;
        // An eigenvector is defined only up to its sign. Fixing it keeps the output independent of
        // the solver's choice: a direction whose largest component is -0.6 is flipped to have +0.6
        // there.
        v.cwiseAbs().maxCoeff(&largest);
        if (v(largest) < 0)
            v = -v;
        vectors.row(k) = v.transpose();
        values(k) = solver.eigenvalues()(source);
    }
    std::fprintf(stderr, "%ld histograms; mean %.4f..%.4f; variances %.3e..%.3e\n", long(n), mean.minCoeff(),
                 mean.maxCoeff(), values(0), values(127));

    // The result is not checked here; if the folder is lacking, opening the first file fails and
    // ends the run with code 1.
    QDir().mkpath(output);
    // Each size repeats the full 144-value mean, since centring comes before projection, and takes
    // the first d rows with their d variances. Files written before a failure stay in place.
    for (int d : {32, 64, 72, 128}) {
        const QString path = output + QStringLiteral("/GLOH_PCA_144to%1.xml").arg(d);
        if (!writeResource(path, mean, vectors.topRows(d), values.head(d))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    exitImageIO();
    return 0;
}
