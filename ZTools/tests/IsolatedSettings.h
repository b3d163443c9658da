#pragma once
// Shared by the settings tests: the user-scope platform store in a fresh temporary folder for
// each test (never the user's own settings), and readable failure messages for Qt values.

#include "testing/TestSupport.h"
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <ostream>

static inline void PrintTo(const QVariant& v, std::ostream* os)
{
    *os << v.typeName() << ' ' << '"' << v.toString().toStdString() << '"';
}

// Points the user-scope platform store at the test's own folder, and back at the test-mode
// location afterwards.
class IsolatedSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    }
    void TearDown() override
    {
        const QString testPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, testPath);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, testPath);
    }

    QTemporaryDir m_dir;
};
