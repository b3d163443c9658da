#pragma once
// The picture record: what the image library knows of one input picture (its file, its size and
// sample format, and the lens values that camera grouping reads and writes).
//
// This holds the values the cached images and the camera grouping rely on; the full record
// (EXIF, GPS, thumbnail, shared bitmap cache) extends it.

#include "CameraMatching.h"
#include "PictureInfo.h"

#include <QFileInfo>
#include <QObject>
#include <QString>

class ImageDef : public QObject, public CameraPictureRecord
{
    Q_OBJECT

public:
    ImageDef() = default;
    ImageDef(const QString& path, int width, int height, int channels, int bitsPerComponent)
        : m_path(path), m_width(width), m_height(height), m_channels(channels), m_bits(bitsPerComponent) {}
    ~ImageDef() override = default;

    virtual QString filePath() const { return m_path; }
    int width() const override { return m_width; }
    int height() const override { return m_height; }
    virtual int channels() const { return m_channels; }
    virtual int bitsPerComponent() const { return m_bits; }

    int lensModel() const override { return m_lensModel; }
    double focal35mm() const override { return m_focal35mm; }
    double fisheyeRadius() const override { return m_fisheyeRadius; }
    double fisheyeCoffX() const override { return m_fisheyeCoffX; }
    double fisheyeCoffY() const override { return m_fisheyeCoffY; }
    double fisheyeCircleConfidence() const override { return m_fisheyeCircleConfidence; }
    int cameraIndex() const override { return m_cameraIndex; }

    // The record's interface names.
    QString FilePath() const { return filePath(); }
    QString FileName() const { return QFileInfo(filePath()).fileName(); }
    QString FolderPath() const { return QFileInfo(filePath()).path(); }
    int Height() const { return height(); }
    int Width() const { return width(); }
    int BitsPerComponent() const { return bitsPerComponent(); }
    int LensModel() const { return lensModel(); }
    float Focal35mm() const { return static_cast<float>(focal35mm()); }

    // Descriptive information read from the picture file.
    PictureInfo info;

    void setLensModel(int model) { m_lensModel = model; }
    void setFocal35mm(double focal) { m_focal35mm = focal; }
    void setFisheyeRadius(double radius) override { m_fisheyeRadius = radius; }
    void setFisheyeCoffX(double offset) override { m_fisheyeCoffX = offset; }
    void setFisheyeCoffY(double offset) override { m_fisheyeCoffY = offset; }
    void setFisheyeCircleConfidence(double confidence) override { m_fisheyeCircleConfidence = confidence; }
    void setCameraIndex(int index) override { m_cameraIndex = index; }

private:
    QString m_path;
    int m_width = 0;
    int m_height = 0;
    int m_channels = 0;
    int m_bits = 0;
    int m_lensModel = 0;          // 0 standard, 1 fisheye, 2 equirectangular, 3 flat
    double m_focal35mm = 0.0;
    double m_fisheyeRadius = 0.0;
    double m_fisheyeCoffX = 0.0;
    double m_fisheyeCoffY = 0.0;
    double m_fisheyeCircleConfidence = 0.2;
    int m_cameraIndex = -1;
};
