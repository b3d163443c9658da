#pragma once
// Runs a copy (hard link) of the running test program, or of another program, as a child beside
// a stub "ZCrashReporter" script, and collects what every reporter start received. The stub writes its
// argument count and arguments, NUL-separated, to an inherited pipe (descriptor 9), so reading
// that pipe to its end also waits for the last reporter to finish.

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace crashchild {

struct Run
{
    int status = -1;            // as waitpid reports it
    QList<QStringList> reports; // one argument list per reporter start
};

class Sandbox
{
public:
    // The child copy and the stub go into a new folder below base; the child is this test
    // program unless another one is named.
    explicit Sandbox(const QString& base, const QString& program = QString())
        : dir_(base + QStringLiteral("/crash-XXXXXX"))
    {
        if (!dir_.isValid())
            return;
        program_ = dir_.filePath(QStringLiteral("crash-child"));
        const QString self = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
        if (::link(QFile::encodeName(self).constData(), QFile::encodeName(program_).constData()) != 0
            && !QFile::copy(self, program_))
            return;
        QFile stub(dir_.filePath(QStringLiteral("ZCrashReporter")));
        if (!stub.open(QIODevice::WriteOnly))
            return;
        stub.write("#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >&9\n");
        stub.close();
        ready_ = stub.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    bool ready() const { return ready_; }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString program() const { return program_; }

    // Runs the child with the gtest filter (disabled tests included) and the extra environment
    // ("NAME=value" entries).
    Run run(const QString& filter, const QStringList& extraEnv) const
    {
        return start({QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + filter},
                     extraEnv);
    }

    // Runs the child with the arguments and the extra environment ("NAME=value" entries, which
    // replace inherited ones of the same name). Its standard output goes to outputFile (standard
    // error too) when one is named, else to /dev/null.
    Run start(const QStringList& arguments, const QStringList& extraEnv, const QString& outputFile = QString()) const
    {
        Run result;
        int fds[2];
        if (!ready_ || ::pipe2(fds, O_CLOEXEC) != 0)
            return result;
        QList<QByteArray> env;
        QList<QByteArray> replaced;
        for (const QString& e : extraEnv)
            replaced << e.toUtf8().left(e.toUtf8().indexOf('=') + 1);
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            if (!replaced.contains(entry.left(entry.indexOf('=') + 1)))
                env << entry;
        }
        for (const QString& e : extraEnv)
            env << e.toUtf8();
        std::vector<char*> envp;
        for (QByteArray& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        QByteArray path = QFile::encodeName(program_);
        QList<QByteArray> args;
        for (const QString& a : arguments)
            args << a.toUtf8();
        std::vector<char*> argv{path.data()};
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const QByteArray output = outputFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(outputFile);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 9);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!outputFile.isEmpty())
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        QByteArray received;
        if (spawned == 0) {
            pollfd p{fds[0], POLLIN, 0};
            char buf[4096];
            int ready;
            while ((ready = ::poll(&p, 1, 120000)) > 0) {
                const ssize_t r = ::read(fds[0], buf, sizeof(buf));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    break;
                received.append(buf, static_cast<int>(r));
            }
            if (ready == 0) // a child that never ends is ended here and fails its test
                ::kill(pid, SIGKILL);
            while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(fds[0]);
        QList<QByteArray> fields = received.split('\0');
        fields.removeLast(); // after the final terminator
        for (int i = 0; i < fields.size();) {
            const int n = fields.at(i++).toInt();
            QStringList args;
            for (int k = 0; k < n && i < fields.size(); ++k)
                args << QString::fromUtf8(fields.at(i++));
            result.reports << args;
        }
        return result;
    }

private:
    QTemporaryDir dir_;
    QString program_;
    bool ready_ = false;
};

} // namespace crashchild
