// The command runner's plug-in calls in a program whose application object hosts plug-ins: a
// one-to-one plug-in processes the first picture of a call, an N-to-one plug-in all of them, and
// each call's output picture becomes a stack of the one group made. (This program has its own
// main, so its source is not one of the kernel test program's.)

#include "commands/Cmd.h"
#include "commands/CmdDef.h"
#include "commands/PluginCall.h"
#include "records/StackDef.h"
#include "ZImageLibrary.h"

#include <QCoreApplication>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString writePicture(const QString& path)
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    image.save(path, "PNG");
    return path;
}

// Records what it was given and writes a new picture named after its inputs.
class OneToOne : public QObject, public ZIPluginOne2One
{
    Q_OBJECT
    Q_INTERFACES(ZIPluginOne2One)
public:
    qint64 Configure(QDomElement description) override
    {
        configured << description.attribute("strength");
        return 41;
    }
    void Process(const QString& input, qint64 handle, QString& output) override
    {
        inputs << input;
        handles << handle;
        output = writePicture(input + ".one.png");
    }
    void Release(qint64 handle) override { released << handle; }

    QStringList configured, inputs;
    QList<qint64> handles, released;
};

class ManyToOne : public QObject, public ZIPluginN2One
{
    Q_OBJECT
    Q_INTERFACES(ZIPluginN2One)
public:
    qint64 Configure(QDomElement) override { return 7; }
    void Process(const QStringList& list, qint64, QString& output) override
    {
        inputs << list;
        output = writePicture(list.first() + ".many.png");
    }
    void Release(qint64 handle) override { released << handle; }

    QList<QStringList> inputs;
    QList<qint64> released;
};

// A plug-in object with neither interface.
class Neither : public QObject
{
    Q_OBJECT
};

} // namespace

class HostApplication : public QCoreApplication, public ZIApplication
{
    Q_OBJECT
    Q_INTERFACES(ZIApplication)
public:
    HostApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}
    QPointer<QObject> Plugin(const QString& name) override { return plugins.value(name); }

    QMap<QString, QObject*> plugins;
};

namespace {

HostApplication* host()
{
    return static_cast<HostApplication*>(QCoreApplication::instance());
}

TEST(PluginHost, OneToOneAndManyToOne)
{
    initImageIO(nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    OneToOne one;
    ManyToOne many;
    Neither neither;
    host()->plugins = {{"one", &one}, {"many", &many}, {"neither", &neither}};
    const QStringList three{writePicture(dir.filePath("a.png")), writePicture(dir.filePath("b.png")),
                            writePicture(dir.filePath("c.png"))};
    QDomDocument document;
    QDomElement settings = document.createElement("settings");
    settings.setAttribute("strength", "3");

    CmdDef def;
    def.SetPluginCalls({PluginCall{"one", settings, three}, PluginCall{"many", settings, three},
                        PluginCall{"neither", settings, three}, PluginCall{"unknown", settings, three},
                        PluginCall{"one", settings, QStringList{dir.filePath("gone.png")}}});
    Cmd cmd(&def);
    int steps = 0;
    QObject::connect(&cmd, &Cmd::ProgressStep, [&] { ++steps; });
    QVector<GroupDef*> groups;
    QVector<PanoDef*> panos;
    cmd.Execute(groups, panos);

    EXPECT_EQ(one.inputs, QStringList{three[0]});
    EXPECT_EQ(one.configured, QStringList{"3"});
    EXPECT_EQ(one.handles, QList<qint64>{41});
    EXPECT_EQ(one.released, QList<qint64>{41});
    ASSERT_EQ(many.inputs.size(), 1);
    EXPECT_EQ(many.inputs[0], three);
    EXPECT_EQ(many.released, QList<qint64>{7});
    // A step per call whose inputs are all pictures.
    EXPECT_EQ(steps, 4);
    ASSERT_EQ(groups.size(), 1);
    ASSERT_EQ(groups[0]->stacks.size(), 2);
    EXPECT_EQ(groups[0]->stacks[0]->picture(0)->FilePath(), three[0] + ".one.png");
    EXPECT_EQ(groups[0]->stacks[1]->picture(0)->FilePath(), three[0] + ".many.png");
    qDeleteAll(groups);
    host()->plugins.clear();
    exitImageIO();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    HostApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "PluginHostTest.moc"
