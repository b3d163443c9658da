#include "analytics/ZDbSession.h"

#include <QFile>
#include <QSqlError>
#include <QSqlRecord>

Q_LOGGING_CATEGORY(lcDbSession, "dbsession", QtWarningMsg)

namespace {

const QString kSqliteDriver = QStringLiteral("QSQLITE");
const QString kInMemory = QStringLiteral(":memory:");
const QString kSavepoint = QStringLiteral("SAVEPOINT load;");
const QString kRelease = QStringLiteral("RELEASE SAVEPOINT load;");
const QString kRollback = QStringLiteral("ROLLBACK TO SAVEPOINT load;");

// A query on `db`, or one on no connection at all (every statement fails) for an invalid
// handle: never one on the SQL layer's default connection.
QSqlQuery queryOn(const QSqlDatabase& db)
{
    if (db.isValid())
        return QSqlQuery(db);
    return QSqlQuery(static_cast<QSqlResult*>(nullptr));
}

// Closes and unregisters the connection `name`; every handle on it must be gone by then.
void dropConnection(const QString& name)
{
    {
        QSqlDatabase old = QSqlDatabase::database(name, false);
        old.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

ZDbSession::ZDbSession(const QString& connectionName, const QString& driverName, QObject* parent)
    : QObject(parent), m_connectionName(connectionName), m_driverName(driverName)
{
}

ZDbSession::~ZDbSession() = default;

QSqlDatabase ZDbSession::openDb(const QString& name, const QString& path)
{
    return openDb(name, path, nullptr);
}

QSqlDatabase ZDbSession::openDb(const QString& name, const QString& path, bool* heldElsewhere)
{
    if (heldElsewhere)
        *heldElsewhere = false;
    dropConnection(name);
    if (path.isEmpty())
        return QSqlDatabase();

    QSqlDatabase db = QSqlDatabase::addDatabase(m_driverName, name);
    db.setDatabaseName(path);
    // A file another connection holds makes a statement fail at once instead of waiting for
    // the lock: the connection below holds its lock for as long as it is open, so waiting
    // could only end in the same failure, statement after statement.
    if (m_driverName == kSqliteDriver)
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    if (db.isValid() && !db.open()) {
        qCWarning(lcDbSession).noquote()
            << "[openDb]" << path << "Error while opening" << db.lastError().driverText();
    }
    if (db.isOpen()) {
        if (m_driverName == kSqliteDriver) {
            // Rows are written through a rollback journal, so a savepoint can be rolled back
            // and a crash in the middle of a write leaves a sound file.
            QStringList tuning{QStringLiteral("PRAGMA page_size = 4096"),
                               QStringLiteral("PRAGMA cache_size = 16384"),
                               QStringLiteral("PRAGMA temp_store = MEMORY"),
                               QStringLiteral("PRAGMA journal_mode = DELETE"),
                               QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"),
                               QStringLiteral("PRAGMA synchronous = NORMAL")};
            if (m_useSavepoints)
                tuning << kRelease;
            QSqlQuery q(db);
            for (const QString& s : qAsConst(tuning)) {
                q.prepare(s);
                q.exec();
            }
            // The file is this connection's from here until it is closed: in exclusive locking
            // mode the lock of a write is kept. A file that another connection (another copy
            // of the program) holds is not waited for.
            q.prepare(QStringLiteral("BEGIN EXCLUSIVE"));
            if (!q.exec()) {
                const int code = q.lastError().nativeErrorCode().toInt() & 0xff; // primary code
                if (code == 5 || code == 6) { // SQLITE_BUSY, SQLITE_LOCKED
                    q = QSqlQuery(static_cast<QSqlResult*>(nullptr));
                    db.close();
                    if (heldElsewhere)
                        *heldElsewhere = true;
                    return db;
                }
            } else {
                q.prepare(QStringLiteral("COMMIT"));
                q.exec();
            }
        }
        createTables(db);
    }
    return db;
}

bool ZDbSession::isOpen() const
{
    return m_db.isValid() && m_db.isOpen();
}

QSqlDatabase ZDbSession::database(bool open) const
{
    return QSqlDatabase::database(m_connectionName, open);
}

QSqlQuery ZDbSession::exec(const QStringList& statements)
{
    if (!isOpen())
        return queryOn(QSqlDatabase());
    QSqlQuery q(m_db);
    for (const QString& s : statements) {
        q.prepare(s);
        q.exec();
    }
    return q;
}

QSqlQuery ZDbSession::exec(const QString& statement)
{
    return exec(QStringList{statement});
}

QSqlQuery ZDbSession::exec(const QList<Statement>& statements)
{
    if (!isOpen())
        return queryOn(QSqlDatabase());
    QSqlQuery q(m_db);
    for (const Statement& s : statements) {
        q.prepare(s.first);
        for (const Binding& b : s.second)
            q.bindValue(QLatin1Char(':') + b.first, b.second);
        q.exec();
    }
    return q;
}

QSqlQuery ZDbSession::exec(const Statement& statement)
{
    QSqlQuery q = queryOn(m_db);
    q.prepare(statement.first);
    for (const Binding& b : statement.second)
        q.bindValue(QLatin1Char(':') + b.first, b.second);
    q.exec();
    return q;
}

void ZDbSession::commitAll()
{
    if (m_useSavepoints)
        exec(QStringList{kRelease, kSavepoint});
}

void ZDbSession::cancelAll()
{
    if (m_useSavepoints)
        exec(QStringList{kRollback});
}

void ZDbSession::setFilePath(const QString& filePath)
{
    close();
    m_db = QSqlDatabase(); // a handle left unopened by a failed open
    m_heldElsewhere = false;
    m_filePath = filePath;
    if (m_filePath.isEmpty())
        return;
    bool held = false;
    m_db = openDb(m_connectionName, m_filePath, &held);
    if (held) {
        m_db = QSqlDatabase(); // no handle may remain on the connection openDb drops
        m_heldElsewhere = true;
        qCWarning(lcDbSession).noquote()
            << "[openDb]" << m_filePath
            << "is in use by another process: this session works on a database in memory, which goes when it is closed";
        m_db = openDb(m_connectionName, kInMemory);
    }
    if (m_useSavepoints)
        exec(QStringList{kSavepoint});
}

void ZDbSession::copyDbTo(const QString& filePath)
{
    if (filePath == m_filePath)
        return;
    const QString copyName = m_connectionName + QStringLiteral("_copy");
    {
        QSqlDatabase copy = openDb(copyName, filePath);
        const QStringList names = tables();
        for (const QString& table : names) {
            QSqlQuery select = exec(QStringLiteral("SELECT * FROM %1").arg(table));
            if (!select.isActive())
                continue;
            while (select.next()) {
                const QSqlRecord row = select.record();
                QStringList fields;
                QStringList placeholders;
                for (int i = 0; i < row.count(); ++i) {
                    fields << row.fieldName(i);
                    placeholders << QLatin1Char(':') + row.fieldName(i);
                }
                const QString text = QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (")
                                     + fields.join(QStringLiteral(", ")) + QStringLiteral(") ")
                                     + QStringLiteral(" VALUES (")
                                     + placeholders.join(QStringLiteral(", ")) + QStringLiteral(");");
                QSqlQuery insert = queryOn(copy);
                insert.prepare(text);
                // Values go over as they are (text unchanged), by position in field order.
                for (int i = 0; i < row.count(); ++i)
                    insert.bindValue(i, row.value(i));
                insert.exec();
            }
        }
        copy.close();
    }
    QSqlDatabase::removeDatabase(copyName);
}

void ZDbSession::eraseDb()
{
    close();
    // The file of another process is not this session's to delete.
    if (!m_heldElsewhere && m_filePath != kInMemory && QFile::exists(m_filePath))
        QFile::remove(m_filePath);
}

void ZDbSession::close()
{
    if (!isOpen())
        return;
    cancelAll();
    const QString name = m_db.connectionName();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}
