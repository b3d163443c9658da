#pragma once
// What a picture file says about itself: camera, lens, exposure, capture time and place, and the
// rig block of the camera maker. A plain record held by value in every picture record.

#include <QString>
#include <QtGlobal>

#include <array>
#include <cstdint>

class PictureInfo
{
public:
    PictureInfo() = default;

    // -9999 marks every unknown GPS value; it is never a real coordinate.
    static constexpr double unknownGps = -9999.0;

    QString maker;
    QString model;
    double cropFactor = 0.0;   // 1.0 when it could not be determined
    double focal35mm = 0.0;
    double k1 = 0.0;
    double k2 = 0.0;
    double k3 = 0.0;
    double speed = 0.0;        // exposure time in seconds
    double aperture = 0.0;     // F number
    qint32 iso = 0;
    qint32 orientation = 0;
    float exposureBias = 0.0f;
    double exposureValue = 0.0;  // ln(aperture^2 / speed)
    qint64 dateTime = 0;         // capture time, seconds since the epoch (local time)
    QString lensId;
    double commentFov1 = 0.0;
    double commentFov2 = 0.0;
    double commentFov3 = 0.0;
    double gpsLatitude = unknownGps;   // unsigned degrees; the side is in gpsLatitudeRef
    double gpsLongitude = unknownGps;
    double gpsAltitude = unknownGps;
    double gpsImgDirection = unknownGps;
    QString gpsLatitudeRef = QStringLiteral("North");
    QString gpsLongitudeRef = QStringLiteral("East");
    QString gpsImgDirectionRef;
    double zenithEsA = 0.0;
    double zenithEsB = 0.0;
    QString software;
    quint8 rigBlockVersion = 0;            // 0: the picture has no rig block
    std::array<quint8, 32> rigBlock{};     // bytes 96 to 127 of the maker's block

    // Bytes of the record plus the storage of its seven texts.
    qint64 MemorySize() const;
};

// 2 x (capacity - 1) bytes for a text that holds storage, 0 for one that holds none.
qint64 textMemorySize(const QString& text);
