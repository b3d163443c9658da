#pragma once
// Private settings, data, cache, runtime and temporary folders for the program started as a
// process by a test: nothing of the user's or of another test's runs is read or written.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

struct IsolatedRun
{
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    IsolatedRun() { prepare(); }
    // The folders below a temporary folder made from the template (e.g. in the build tree).
    explicit IsolatedRun(const QString& folderTemplate) : root(folderTemplate) { prepare(); }

private:
    void prepare()
    {
        for (const char* d : {"config", "data", "cache", "runtime", "tmp"})
            QDir().mkpath(root.filePath(QLatin1String(d)));
        QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The program's temporary folder (its crash-dump folder among them) goes with the run.
        env.insert("TMPDIR", root.filePath("tmp"));
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        env.insert("XDG_DATA_HOME", root.filePath("data"));
        env.insert("XDG_CACHE_HOME", root.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
        env.insert("LC_ALL", "C.UTF-8");
        env.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    }
};
