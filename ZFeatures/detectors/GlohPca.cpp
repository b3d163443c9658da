// The reduction of GLOH histograms: reading the principal-component resources and projecting.

#include "detectors/Gloh.h"

#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>

#include <mutex>

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void registerFeatureResources()
{
    Q_INIT_RESOURCE(ZFeatures);
}

namespace gloh {

int Gloh::loadPca()
{
    // call_once registers the resources once per process, also when detectors are made on several
    // threads. For 32 values the name becomes :/ZFeatures/GLOH_PCA_144to32.xml.
    static std::once_flag registered;
    std::call_once(registered, registerFeatureResources);
    return useReduction(QStringLiteral(":/ZFeatures/GLOH_PCA_") + QStringLiteral("144") + QStringLiteral("to")
                        + QString::number(descriptorDimension) + QStringLiteral(".xml"));
}

int Gloh::useReduction(const QString& name)
{
    if (readPcaXml(name) == 0)
        return 0;
    // With 144 values describe skips the projection, so matrices half replaced by a failed read
    // are not used.
    descriptorDimension = rawSize;
    return 1;
}

// descriptorDimension must already hold the wanted size, since e_vectors is checked against it.
// The three elements may come in any order, but all must be present.
int Gloh::readPcaXml(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QDomDocument document;
    if (!document.setContent(&file))
        return 1;
    bool mean = false, vectors = false, values = false;
    for (QDomNode node = document.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        // Any other node, a comment for instance, ends the reading; elements behind it count as
        // missing.
        if (!node.isElement())
            break;
        const QDomElement element = node.toElement();
        const QString tag = element.tagName();
        if (tag == QLatin1String("mean")) {
            if (readMatrixElement(element, pcaMean) != 0)
                return 1;
            mean = true;
        } else if (tag == QLatin1String("e_vectors")) {
            readMatrixElement(element, pcaEigenVectors);
            if (pcaEigenVectors.rows() != descriptorDimension || pcaEigenVectors.cols() != rawSize)
                return 1;
            vectors = true;
        } else if (tag == QLatin1String("e_values")) {
            if (readMatrixElement(element, pcaEigenValues) != 0)
                return 1;
            values = true;
        }
    }
    // The projection reads a 1 x 144 mean and descriptorSize x 144 directions.
    if (!mean || !vectors || !values || pcaMean.rows() != 1 || pcaMean.cols() != rawSize)
        return 1;
    return 0;
}

int Gloh::readMatrixElement(const QDomElement& element, Eigen::MatrixXf& matrix)
{
    // rows and cols must precede data inside the element; while either is still 0, data is
    // refused.
    qint64 rows = 0, cols = 0;
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement())
            break;
        const QDomElement child = node.toElement();
        const QString tag = child.tagName();
        if (tag == QLatin1String("rows")) {
            rows = child.text().trimmed().toLongLong();
        } else if (tag == QLatin1String("cols")) {
            cols = child.text().trimmed().toLongLong();
        } else if (tag == QLatin1String("data")) {
            // Sizes out of range are refused before anything is allocated.
            if (rows <= 0 || cols <= 0 || rows > (1 << 20) || cols > (1 << 20) || rows * cols > (1 << 24))
                return 1;
            QString text = child.text();
            // Line breaks vanish without leaving a blank, so numbers on two lines need a blank or
            // tab between them: 1, line break, 2 reads as 12.
            text.remove(QRegularExpression(QStringLiteral("[\n\r]")));
            text.replace(QRegularExpression(QStringLiteral("[\t]")), QStringLiteral(" "));
            const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() != rows * cols)
                return 1;
            matrix.resize(Eigen::Index(rows), Eigen::Index(cols));
            // The text runs row by row: with 144 columns, element (1, 0) is part 144. toFloat
            // turns an unreadable word into 0.
            for (qint64 r = 0; r < rows; ++r)
                for (qint64 c = 0; c < cols; ++c)
                    matrix(Eigen::Index(r), Eigen::Index(c)) = parts[int(r * cols + c)].toFloat();
        }
    }
    return 0;
}

void Gloh::projectPca(float* out) const
{
    // Reads rawDescriptor in place, so describe must have normalised and clipped it first. The d x
    // 144 directions times the centred 144 x 1 column give d values, and out must have room for
    // them.
    const Eigen::Map<const Eigen::RowVectorXf> raw(rawDescriptor, rawSize);
    const Eigen::RowVectorXf centred = raw - pcaMean.row(0);
    Eigen::Map<Eigen::VectorXf>(out, descriptorDimension) = pcaEigenVectors * centred.transpose();
}

} // namespace gloh
