#pragma once
// A small video project on disk for the tests of the pages and commands that edit a project:
// videos a.mp4, b.mp4 and c.mp4 probed at 30 fps, with frame pictures.

#include "videokernel/tests/project/SmallVideoProbe.h"
#include "VideoKernel.h"
#include "ZRotation.h"
#include "project/PanoVideoDef.h"
#include "records/ImageDef.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

class ProjectFixture
{
public:
    using PVD = PanoVideoDef;

    ProjectFixture()
    {
        initVideoKernel(QStringLiteral("Velmora Video 1.9"), QStringLiteral("1.9.2.400"));
        for (const char* name : {"a", "b", "c"}) {
            QFile f(video(name));
            f.open(QIODevice::WriteOnly);
            QImage frame(64, 32, QImage::Format_RGB888);
            frame.fill(Qt::gray);
            frame.save(video(name) + ".jpg", "JPG");
        }
        PVD::setVideoProbe([](const QString& path) { return smallVideoInfo(path); });
        PVD::setRigInfoReader({});
    }
    ~ProjectFixture()
    {
        PVD::setVideoProbe({});
        PVD::setRigInfoReader({});
        stopVideoKernel();
    }

    QString video(const char* name) const { return dir.filePath(QString::fromLatin1(name) + ".mp4"); }

    static Camera camera(double yaw)
    {
        Camera c;
        c.f = 700.0;
        c.cx = 32.0;
        c.cy = 16.0;
        c.rotation = rotationFromYawPitchRoll(yaw, 0.0, 0.0);
        return c;
    }

    ImageDef* picture(const char* name)
    {
        ImageDef* record = nullptr;
        // The kernel's picture cache owns the record.
        EXPECT_TRUE(ImageDef::fromPath(video(name) + ".jpg", record, false));
        return record;
    }

    // A panorama of the named videos' frame pictures, camera i at yaw yaws[i].
    PanoDef* panorama(const QList<const char*>& names, const QList<double>& yaws)
    {
        auto* pano = doc.panoDef.Clone();
        pano->pictures.clear();
        pano->cameras.clear();
        pano->colors.clear();
        for (int i = 0; i < names.size(); ++i) {
            pano->pictures.append(picture(names[i]));
            pano->cameras.append(camera(yaws[i]));
        }
        pano->colors.resize(names.size());
        return pano;
    }

    // Videos a and b with their panorama; a second transition on every list (3000..4000), the
    // colour one with two keyframes and its own exposure scaler; a motion, an RMS curve and
    // rolling-shutter values.
    void fill()
    {
        QStringList videos{video("a"), video("b")};
        ASSERT_EQ(doc.setVideos(videos), 0);
        doc.panoDef.pictures = {picture("a"), picture("b")};
        doc.panoDef.cameras = {camera(0.0), camera(1.5)};
        doc.panoDef.colors.resize(2);
        doc.panoDef.nCols = 4096;
        doc.panoDef.nRows = 2048;
        doc.ensureDefaultTransitions();
        PVD::Transition later;
        later.start = 3000;
        later.end = 4000;
        for (int type = 0; type <= 5; ++type)
            doc.addTransition(type, later);
        doc.cameraTransitions[0].setFromCameras(doc.panoDef.cameras);
        doc.cameraTransitions[1].setFromCameras({camera(0.1), camera(1.7)});
        doc.horizonTransitions[1].R = rotationFromYawPitchRoll(0.0, 0.2, 0.1);
        doc.colorTransitions[0].transitions.first().colors.resize(2);
        doc.colorTransitions[1].colorDtScaler = 1.5f;
        doc.maskTransitions[1].maskPoints = {MaskPoint{1, 10.5, 20.25, 1}};
        doc.cropTransitions[1].xnMin = 0.1;

        PVD::VideoEntry& a = doc.videoSet.videos[video("a")];
        a.dt = -40;
        a.motion.insert(0, ZQuaternion(1.0, 0.0, 0.0, 0.0));
        a.rollingShutterPercentage = 0.3;
        doc.videoSet.videos[video("b")].rollingShutterPercentage = 0.2;
        doc.videoSet.rollingShutterAvailable = true;
        doc.videoSet.rollingShutterCorrection = true;
        doc.sigma = 30.0;
        doc.deltaRotation_robust.insert(0, ZQuaternion(1.0, 0.0, 0.0, 0.0));
        for (int frame = 0; frame < 300; frame += 30)
            doc.rmsCurve.insert(frame, {1.0f, 2.0f});
        doc.selectionBegin = 1000;
        doc.selectionEnd = 2000;
        doc.renderEnd = 9000;
    }

    // Everything the project file holds, and what it does not (the rolling-shutter values).
    QByteArray state()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(doc.writeProject(buffer, QDir(dir.path()))) << doc.lastSaveError.toStdString();
        QByteArray out = buffer.data();
        for (const PVD::VideoEntry& v : doc.videoSet.videos)
            out += "\nrs " + QByteArray::number(v.rollingShutterPercentage, 'g', 17);
        return out;
    }

    // The first line where two states differ, or an empty text when they are equal.
    static std::string firstDifference(const QByteArray& a, const QByteArray& b)
    {
        const QList<QByteArray> la = a.split('\n'), lb = b.split('\n');
        for (int i = 0; i < qMax(la.size(), lb.size()); ++i) {
            const QByteArray x = la.value(i), y = lb.value(i);
            if (x != y)
                return QStringLiteral("line %1: %2 | %3").arg(i).arg(QString::fromUtf8(x.left(200)), QString::fromUtf8(y.left(200))).toStdString();
        }
        return {};
    }

    QTemporaryDir dir;
    PVD doc;
};
