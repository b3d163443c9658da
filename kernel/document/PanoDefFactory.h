#pragma once
// Building new panorama definitions from a source: a ".pano" project file (the XML element or
// the older tag-per-line text) with the picture files its caller found, or a regular grid of
// directions. The factory takes the pictures from the registry, fills the definition, converts
// what older text models stored differently, reports progress and can be stopped.

#include "camera/BlendedLayer.h"
#include "ExposureWeightCurve.h"
#include "document/MaskPoint.h"
#include "document/OptimOptions.h"
#include "document/PanoLink.h"
#include "ZVersion.h"

#include <QCoreApplication>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

class ImageDef;
class PanoDef;
class QDomElement;
class QIODevice;

class FactoryFrom
{
public:
    virtual ~FactoryFrom() = default;
    // The kind of source: 0 a project file, 1 a grid.
    virtual int Type() const = 0;
};

// The records of one picture, camera, colour transform and match of a text project.
struct AppFilePicture
{
    QString fileName;
    double focal35mm = 0.0;
    int lensModel = 0;
    double fisheyeRadius = 0.0;
    double fisheyeCoffX = 0.0;
    double fisheyeCoffY = 0.0;
    double speed = 0.0;
    double aperture = 0.0;
};

struct AppFileCamera
{
    int model = 0;
    double yaw = 0.0, pitch = 0.0, roll = 0.0;
    float F = 0.0f, K1 = 0.0f, K2 = 0.0f, K3 = 0.0f;
    float offsetX = 0.0f, offsetY = 0.0f;
    bool hasH = false;
    float H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int optimizationGroup = 0;
};

struct AppFileColor
{
    int model = 0;
    int type = 0;
    QVector<float> redCoef, greenCoef, blueCoef, values;
};

struct AppFileMatch
{
    int image1 = 0;
    int image2 = 0;
    int initialNbPoints = 0;
    double rms = 0.0;
    PanoLink link;
};

class FactoryFromAppFile : public FactoryFrom
{
    Q_DECLARE_TR_FUNCTIONS(FactoryFromAppFile)

public:
    FactoryFromAppFile();
    FactoryFromAppFile(const QString& path, const QStringList& pictures, bool modified, int autoSteps);
    ~FactoryFromAppFile() override = default;
    FactoryFromAppFile(const FactoryFromAppFile&) = delete;
    // Copies the call data only: the path, the picture paths and the modified flag.
    FactoryFromAppFile& operator=(const FactoryFromAppFile& other);

    int Type() const override { return 0; }

    // 1 the text model, 2 the XML layout, 0 neither; the device is left open at position 0.
    // Throws ZException when the device can not be opened.
    static int ProbeFormat(QIODevice& device);
    // Reads a whole text project into the members and closes the device. Throws ZException when
    // the text is not well-formed (with its line and column) or a match lacks its pictures or
    // point count.
    bool ReadTextFormat(QIODevice& device);
    // The pictures of a project as stored and as found on disk: 1 every stored path exists, 2
    // some were found only by name in the project's folder, 0 some were found nowhere.
    static int ReadPictureList(const QString& path, QStringList& stored, QStringList& found);
    // The matches between stack leaders of a project, as (0, pair of picture indices).
    static QVector<QPair<int, QVector<int>>> ReadMatches(const QString& path);

    // Call data.
    QString projectPath;
    QStringList picturePaths;
    bool modified = false;
    int autoSteps = 0;

    // "Version"
    int panoId = 0;
    ZVersion fileModel;
    QString applicationVersion;
    // "EditorOptions"
    int editorInitialAnchors = 0, editorAutoCCUpdate = 0, editorAutoCCAutoLevel = 0;
    int editorCrossStayActivated = 0, projectUseRelativePath = 0;
    int extSaveAction = 0;
    QString extSavePictureFolderTpl;
    // "FinalRender"
    QString renderBasenameTpl, renderPath, fileType;
    int fileCompression = 0, fileDepth = 0, nCols = 0, nRows = 0, interpolationMode = 0, blendMode = 0;
    float outputPercent = 0.0f, dpi = 72.0f;
    bool overwrite = true, fileEmbedAll = false, removeAlpha = false, fileOutputPanorama = false;
    int fileOutputLayers = 0;
    bool fileOutputPictures = false;
    int multibandLevel = -2;
    bool alphaDiamond = false, exposureWeights = false;
    int graphcut = 1, graphcutGhostFocal = 0;
    bool bracketedGhost = false;
    // "BlendedLayers"
    QVector<BlendedLayer> layers;
    // "ColorHisto": HMin, HMax, HUserMin, HUserMax, HGamma, RUserMin, RUserMax, RGamma,
    // GUserMin, GUserMax, GGamma, BUserMin, BUserMax, BGamma, HDRIExposure.
    float colorHisto[15] = {0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 128};
    // "ColorCorrection"
    int colorEqMode = 0, colorEqPerLayer = 0;
    // "ExposureWeighting"
    ExposureWeightCurve exposureWeightCurve;
    // "Projection"
    int projectionType = 0;
    QVector<double> projectionParameters;
    float cropXnMin = 0.0f, cropXnMax = 1.0f, cropYnMin = 0.0f, cropYnMax = 1.0f;
    int fitMode = 0;
    // "Filter": RH02ScaleFactor, RH02MaxValue, RH02Key, RH02White, RH04MinLum, RH04MaxLum,
    // RH04WorldLum, RH04MinCol, RH04MaxCol, RH04Saturation, RH04Brightness.
    int filterMode = 0;
    float filterValues[11] = {0, 0, 0.18f, 1e20f, 0, 0, 0, 0, 0, 0.1f, 0};
    // "Optim"
    float totalRms = 0.0f;
    QVector<float> optimPositions;
    OptimOptions optimOptions;
    QVector<QVector<int>> stackHardLinks;
    QVector<QPair<int, QVector<int>>> matLGLinks;
    int siftQuality = 1, siftCpNumber = 50, ransacModel = 0;
    // "Smartblend"
    int minimalPyramidal = 4;
    int transitionSmooth = 0;
    // "Stacks", "Mask"
    QVector<QVector<int>> stacks;
    QVector<MaskPoint> maskPoints;
    // One record per "Image", "Camera", "Color" and "Match" section, in document order.
    std::vector<std::unique_ptr<AppFilePicture>> pictureRecords;
    std::vector<std::unique_ptr<AppFileCamera>> cameraRecords;
    std::vector<std::unique_ptr<AppFileColor>> colorRecords;
    std::vector<std::unique_ptr<AppFileMatch>> matchRecords;

    // Drops the picture, camera, colour and match records.
    void ClearRecords();

private:
    void ReadSections(const QDomElement& root);
};

// Pictures placed on a regular grid of directions, columns x rows, stepX and stepY degrees
// apart, in grid order.
class FactoryFromGrid : public FactoryFrom
{
public:
    int Type() const override { return 1; }

    int columns = 0;
    int rows = 0;
    float stepX = 0.0f;
    float stepY = 0.0f;
    QVector<ImageDef*> pictures;
};

class PanoDefFactory : public QObject
{
    Q_OBJECT

public:
    explicit PanoDefFactory(QObject* parent = nullptr);

    // A new definition owned by the caller in out, or false with out null. The project file that
    // can not be opened or does not parse throws ZException.
    bool Create(FactoryFromAppFile& source, PanoDef*& out);
    bool CreateFromGrid(const FactoryFromGrid& source, PanoDef*& out);

    bool aborted = false;

signals:
    void ProgressNextStage(int stage, int steps, QString path);
    void ProgressStep();

public slots:
    void OnAbort() { aborted = true; }

private:
    bool CreateFromXml(FactoryFromAppFile& source, QIODevice& file, PanoDef*& out);
    bool CreateFromText(FactoryFromAppFile& source, QIODevice& file, PanoDef*& out);
};
