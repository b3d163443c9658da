#pragma once
// One named connection of Qt's SQL layer to one database file. A subclass creates its tables on
// every connection the session opens and names the tables a copy carries. In savepoint mode all
// work between two commits stays inside the savepoint "load", so closing without a commit drops
// it.

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

Q_DECLARE_LOGGING_CATEGORY(lcDbSession)

class ZDbSession : public QObject
{
    Q_OBJECT
public:
    // Name (without the leading ":") and value of one placeholder.
    using Binding = QPair<QString, QVariant>;
    using Bindings = QList<Binding>;
    // A statement text and the values bound to its named placeholders, in order.
    using Statement = QPair<QString, Bindings>;

    // Stores the names; opens nothing.
    ZDbSession(const QString& connectionName, const QString& driverName, QObject* parent = nullptr);
    // Releases the handle only: owners that want the connection gone call close() first.
    ~ZDbSession() override;

    bool useSavepoints() const { return m_useSavepoints; }
    // Takes effect at the next setFilePath, commitAll, cancelAll or close.
    void setUseSavepoints(bool useSavepoints) { m_useSavepoints = useSavepoints; }
    QString connectionName() const { return m_connectionName; }
    QString filePath() const { return m_filePath; }
    QString driverName() const { return m_driverName; }
    // The file given to setFilePath is held by another connection (another process of this
    // program, as a render from the command line beside the open window): the session works on
    // an in-memory database instead, with the same tables, which goes when it is closed.
    // Nothing waits for the file and nothing of it is changed.
    bool heldElsewhere() const { return m_heldElsewhere; }

    // Drops any connection registered under `name`, then registers and opens a new one on
    // `path` with the SQLite settings, and has the tables created. An empty path gives an
    // invalid handle; a file that cannot be opened gives the unopened handle and a warning.
    // The connection takes the file's lock at once and keeps it until it is closed (SQLite's
    // exclusive locking mode); no statement waits for a lock another connection holds.
    QSqlDatabase openDb(const QString& name, const QString& path);
    bool isOpen() const;
    QSqlDatabase connection() const { return m_db; }
    // The connection registered under the session's name, opened when asked.
    QSqlDatabase database(bool open) const;

    // On a closed session the text and list forms run nothing and return an inactive query.
    // A failed statement does not stop the following ones; the query holds the last result.
    QSqlQuery exec(const QStringList& statements);
    QSqlQuery exec(const QString& statement);
    QSqlQuery exec(const QList<Statement>& statements);
    // Prepares on the session's connection whatever its state: on a closed session the
    // returned query carries the error.
    QSqlQuery exec(const Statement& statement);

public slots:
    // Savepoint mode only: makes the work since the last commit permanent, opens a new savepoint.
    void commitAll();
    // Savepoint mode only: drops the work since the last commit.
    void cancelAll();
    // Closes, then opens `filePath` (an empty path leaves the session closed; a file held
    // elsewhere gives an in-memory database, see heldElsewhere()).
    virtual void setFilePath(const QString& filePath);
    // Appends the rows of tables() into the database at `filePath` (created when missing);
    // rows the copy refuses (an existing key) are skipped.
    void copyDbTo(const QString& filePath);
    // Closes and deletes the file (an in-memory database, or a file held elsewhere, is only
    // closed).
    void eraseDb();
    // Drops uncommitted work, closes and unregisters the connection; the path is kept.
    void close();

public:
    // Creates the subclass's tables on `db` (with "IF NOT EXISTS": an existing file keeps its
    // rows).
    virtual void createTables(QSqlDatabase db) = 0;
    // The tables whose rows copyDbTo carries.
    virtual QStringList tables() const = 0;

private:
    // openDb that also tells whether the file is held by another connection; the handle it
    // then returns is closed.
    QSqlDatabase openDb(const QString& name, const QString& path, bool* heldElsewhere);

    bool m_useSavepoints = false;
    bool m_heldElsewhere = false;
    QString m_connectionName;
    QString m_filePath;
    QString m_driverName;
    QSqlDatabase m_db;
};
