/*
 * Turns the undo hub's signals into readable strings, so that a test can check everything a
 * command announces with one list comparison. A HubRecorder listens to the shared Connector from
 * its construction to its destruction and appends one string per signal, with any arguments after
 * the name. A test calls take before a step to drop older signals and again after it to get just
 * that step's. GoogleTest finds PrintTo by its name and uses it to print the lists when a
 * comparison fails.
 */
#pragma once
// For the undo tests: the shared project fixture and a recorder of the undo hub's signals.

#include "app/tests/ProjectFixture.h"
#include "history/UIHistoryCommands.h"

#include <QStringList>

#include <ostream>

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
        // Builds a slot that appends a fixed name. It keeps just the pointer, which is fine for
        // the string literals passed below, and it captures this, so a recorder must stay at its
        // address while connected.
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
                                        // The flag is written as a number: false with time 500
                                        // gives "panoVideoDefUpdated 0 500".
                                        names << QStringLiteral("panoVideoDefUpdated %1 %2").arg(int(counts)).arg(time);
                                    })
                << QObject::connect(hub, &C::onSoundSyncValidation,
                                    [this](const QMap<QString, int>& d) {
                                        names << QStringLiteral("onSoundSyncValidation %1").arg(d.size());
                                    })
                << QObject::connect(hub, &C::transitionUpdated,
                                    [this](const QVariantList& l) {
                                        // The list is joined without spaces, so the values 1 and 0
                                        // give "transitionUpdated [1,0]".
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
    // The lambdas have no receiver object, so Qt would not cut them when the recorder goes. The
    // hub lives on, and its next signal would write into a destroyed list.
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

    // Public so that a test can look at the list without emptying it.
    QStringList names;

private:
    QList<QMetaObject::Connection> m_links;
};

