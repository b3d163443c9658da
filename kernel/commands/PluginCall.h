#pragma once
// Image plug-ins as the command runner calls them: a call names a plug-in of the host
// application, its settings element and its input pictures. The host application object may
// implement ZIApplication, which hands out the plug-in objects; a plug-in implements
// ZIPluginOne2One (one input picture, one output picture) or ZIPluginN2One (several input
// pictures, one output picture). Neither host nor plug-ins are part of the kernel.

#include <QDomElement>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

struct PluginCall
{
    QString name;
    QDomElement description;
    QStringList files;
};

class ZIApplication
{
public:
    virtual ~ZIApplication() = default;
    // The plug-in object the host knows under name; null when it knows none.
    virtual QPointer<QObject> Plugin(const QString& name) = 0;
};

class ZIPluginOne2One
{
public:
    virtual ~ZIPluginOne2One() = default;
    // A handle of the settings made from description, for Process and Release.
    virtual qint64 Configure(QDomElement description) = 0;
    // Processes the picture file input; output receives the path of the picture made.
    virtual void Process(const QString& input, qint64 handle, QString& output) = 0;
    virtual void Release(qint64 handle) = 0;
};

class ZIPluginN2One
{
public:
    virtual ~ZIPluginN2One() = default;
    virtual qint64 Configure(QDomElement description) = 0;
    // Processes the picture files inputs into one picture whose path output receives.
    virtual void Process(const QStringList& inputs, qint64 handle, QString& output) = 0;
    virtual void Release(qint64 handle) = 0;
};

Q_DECLARE_INTERFACE(ZIApplication, "ZIApplication")
Q_DECLARE_INTERFACE(ZIPluginOne2One, "ZIPluginOne2One")
Q_DECLARE_INTERFACE(ZIPluginN2One, "ZIPluginN2One")
