#pragma once
// A small video project on disk for the undo tests: videos a.mp4, b.mp4 and c.mp4 probed at
// 30 fps, with frame pictures, and a recorder of the undo hub's signals.

#include "history/UIHistoryCommands.h"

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

#include <memory>
#include <ostream>
#include <vector>

// Readable failures for lists of signal names.
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{' << list.join(QStringLiteral(" / ")).toStdString() << '}';
}

// Every signal of the hub by name, in the order they came.
class HubRecorder
{
public:
    HubRecorder()
    {
        using C = UIHistoryCommands::Connector;
        C* hub = &C::instance();
        auto note = [this](const char* name) { return [this, name] { names << QString::fromLatin1(name); }; };
        m_links << QObject::connect(hub, &C::onPanoDefUpdated, note("onPanoDefUpdated"))
                << QObject::connect(hub, &C::updateStereoUI, note("updateStereoUI"))
                << QObject::connect(hub, &C::updateBlendingUI, note("updateBlendingUI"))
                << QObject::connect(hub, &C::updateRenderUI, note("updateRenderUI"))
                << QObject::connect(hub, &C::updateStabilizationUI, note("updateStabilizationUI"))
                << QObject::connect(hub, &C::onVideoUpdated,
                                    [this](PanoVideoDef::SetVideoStatus s) { names << QStringLiteral("onVideoUpdated %1").arg(int(s)); })
                << QObject::connect(hub, &C::panoVideoDefUpdated,
                                    [this](bool counts, int time) {
                                        names << QStringLiteral("panoVideoDefUpdated %1 %2").arg(int(counts)).arg(time);
                                    })
                << QObject::connect(hub, &C::onSoundSyncValidation,
                                    [this](const QMap<QString, int>& d) {
                                        names << QStringLiteral("onSoundSyncValidation %1").arg(d.size());
                                    })
                << QObject::connect(hub, &C::transitionUpdated,
                                    [this](const QVariantList& l) {
                                        QStringList items;
                                        for (const QVariant& v : l)
                                            items << v.toString();
                                        names << QStringLiteral("transitionUpdated [%1]").arg(items.join(','));
                                    })
                << QObject::connect(hub, &C::reloadTimeLine, note("reloadTimeLine"))
                << QObject::connect(hub, &C::rmsComputedChanged, note("rmsComputedChanged"))
                << QObject::connect(hub, &C::motionComputedChanged, note("motionComputedChanged"))
                << QObject::connect(hub, &C::transitionsChanged, note("transitionsChanged"))
                << QObject::connect(hub, &C::needTransitionEdition,
                                    [this](int t, int i) { names << QStringLiteral("needTransitionEdition %1 %2").arg(t).arg(i); });
    }
    ~HubRecorder()
    {
        for (const QMetaObject::Connection& c : m_links)
            QObject::disconnect(c);
    }
    QStringList take()
    {
        QStringList out = names;
        names.clear();
        return out;
    }

    QStringList names;

private:
    QList<QMetaObject::Connection> m_links;
};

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
        PVD::setVideoProbe([](const QString& path) {
            VideoFileInfo i;
            if (!QFileInfo(path).isFile())
                return i;
            i.frameRate = 30.0;
            i.width = 64;
            i.height = 32;
            i.frameCount = 300;
            i.duration = 10000;
            return i;
        });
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
