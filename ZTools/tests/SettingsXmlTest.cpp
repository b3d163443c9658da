// XML settings files: the file reader, the document writer, the preset export and the reader
// chain over the settings store and a file.

#include "IsolatedSettings.h"
#include "SmallVolume.h"
#include "StderrCapture.h"
#include "KernelSettingsReader.h"
#include "TestSupport.h"
#include "XMLKernelSettingsWriter.h"
#include "ZLog.h"
#include "ZSettingsManager.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// True means that the file opened and took every byte. An existing file is truncated first, and
// the file is closed on return, so a reader may open it straight away.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The document the preset export builds: an empty document with the root element appended.
QDomDocument documentWithRoot(const QString& rootName)
{
    // QDomDocument is a handle to shared nodes, so returning it by value hands over the same tree.
    QDomDocument doc;
    doc.appendChild(doc.createElement(rootName));
    return doc;
}

// ---- reader -------------------------------------------------------------------------------------

struct ReadCase
{
    const char* what;
    // Raw bytes and not text, because some cases hold a NUL or spell out UTF-8 byte by byte.
    QByteArray file;
    const char* key;
    char getter; // b, i, d or s
    // Default and expected value are variants, so one table serves four getters; their types have
    // to fit the getter letter.
    QVariant defaultValue;
    QVariant expected;
};

// Unpacks the default to the type of the chosen getter and wraps the answer in a variant again.
// Any letter other than b, i and d ends up at getString.
QVariant readWith(ZSRFromXMLFile& reader, const ReadCase& c)
{
    switch (c.getter) {
    case 'b': return reader.getBool(c.key, c.defaultValue.toBool());
    case 'i': return reader.getInt(c.key, c.defaultValue.toInt());
    case 'd': return reader.getDouble(c.key, c.defaultValue.toDouble());
    default: return reader.getString(c.key, c.defaultValue.toString());
    }
}

// Puts the text at the key g/v. It is inserted as it stands, so a case that needs an ampersand or
// angle bracket must write the entity itself, and a NUL can not be passed this way.
QByteArray value(const char* text)
{
    return QByteArray("<settings><g><v>") + text + "</v></g></settings>";
}

TEST(SettingsXmlReader, CasesTable)
{
    // The name b occurs directly below a and again below a/c, which tells a child-by-child walk
    // from a search by name: a/b must give "direct" alone. There is no white space between
    // elements, as it would become part of the concatenated texts.
    const QByteArray tree = "<anyRoot><group><autoTools>1</autoTools><name>x</name></group>"
                            "<a><b>direct</b><c><b>deep</b></c></a>"
                            "<dup><k>1</k><k>2</k></dup><e></e><t>A<u>B</u>C</t></anyRoot>";
    // The NUL is appended as a single character because a literal converted to a byte array would
    // end at it.
    QByteArray nulAfterRoot = "<r><a>5</a></r>";
    nulAfterRoot += '\0';
    nulAfterRoot += "<b>6</b>";
    QByteArray nulInside = "<r><a>5</a>";
    nulInside += '\0';
    nulInside += "<b>6</b></r>";

    // Where a default is expected, it differs from what a wrong reading would give. The key dup/k
    // holds 1 and 2 but must answer 7, and 0x10 must answer 5, neither 16 nor 0.
    const std::vector<ReadCase> cases = {
        {"root name is free", tree, "group/autoTools", 'b', false, true},
        {"nested string", tree, "group/name", 's', "d", "x"},
        {"direct child beside a deeper namesake", tree, "a/b", 's', "d", "direct"},
        {"deeper path", tree, "a/c/b", 's', "d", "deep"},
        {"part must be a direct child", tree, "a/c", 's', "d", "deep"},
        {"no deep search from the root", tree, "b", 's', "d", "d"},
        {"no deep search below a part", tree, "group/c/b", 's', "d", "d"},
        {"duplicated child is ambiguous", tree, "dup/k", 'i', 7, 7},
        {"names are case-sensitive", tree, "Group/autoTools", 'b', false, false},
        {"empty parts are dropped", tree, "a//b/", 's', "d", "direct"},
        {"empty key names the root", value("v"), "", 's', "d", "v"},
        {"text is the concatenation below", tree, "t", 's', "d", "ABC"},
        {"empty element: empty string", tree, "e", 's', "d", ""},
        {"empty element: int default", tree, "e", 'i', 4, 4},
        {"missing key", tree, "group/none", 'i', -2, -2},
        {"bool TRUE", value("TRUE"), "g/v", 'b', false, true},
        {"bool True", value("True"), "g/v", 'b', false, true},
        {"bool fAlSe", value("fAlSe"), "g/v", 'b', true, false},
        {"bool 0", value("0"), "g/v", 'b', true, false},
        {"bool 2", value("2"), "g/v", 'b', false, true},
        {"bool -1", value("-1"), "g/v", 'b', false, true},
        {"bool yes is no bool", value("yes"), "g/v", 'b', true, true},
        {"bool yes is no bool (false default)", value("yes"), "g/v", 'b', false, false},
        {"int", value("-42"), "g/v", 'i', 0, -42},
        {"int with junk", value("12abc"), "g/v", 'i', 5, 5},
        {"int is decimal", value("0x10"), "g/v", 'i', 5, 5},
        {"int overflow", value("99999999999"), "g/v", 'i', 5, 5},
        {"double point", value("2.5"), "g/v", 'd', 0.0, 2.5},
        {"double exponent", value("-1.25e3"), "g/v", 'd', 0.0, -1250.0},
        {"double shortest form", value("0.30000000000000004"), "g/v", 'd', 0.0, 0.1 + 0.2},
        {"double comma is not C notation", value("2,5"), "g/v", 'd', 9.0, 9.0},
        {"double text", value("abc"), "g/v", 'd', 9.0, 9.0},
        {"UTF-8 text", value("Caf\xc3\xa9 \xe2\x82\xac"), "g/v", 's', "", QString::fromUtf8("Café €")},
        {"entities", value("a &amp; &lt;b&gt;"), "g/v", 's', "", "a & <b>"},
        {"NUL after the root cuts the rest", nulAfterRoot, "a", 'i', 0, 5},
        {"NUL after the root: later bytes unseen", nulAfterRoot, "b", 'i', 0, 0},
        {"NUL inside: beginning still answers", nulInside, "a", 'i', 0, 5},
        {"NUL inside: later bytes unseen", nulInside, "b", 'i', 0, 0},
    };

    // Numbers are read in the C notation whatever the user's locale is.
    const QLocale previous;
    // German writes the decimal sign as a comma, so a reader that followed the default locale
    // would take "2,5" for a number where the table expects the default 9.0.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const ReadCase& c : cases) {
        // Each case has a file of its own, case0.xml onwards, so no case can see the content of
        // the one before.
        const QString path = dir.filePath(QStringLiteral("case%1.xml").arg(n++));
        ASSERT_TRUE(writeBytes(path, c.file));
        ZSRFromXMLFile reader(path);
        EXPECT_EQ(readWith(reader, c), c.expected) << c.what;
    }
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // later.
    QLocale::setDefault(previous);
}

TEST(SettingsXmlReader, MissingFileAnswersWithDefaults)
{
    QTemporaryDir dir;
    ZSRFromXMLFile reader(dir.filePath("absent.xml"));
    EXPECT_EQ(reader.getString("group/name", "d"), QStringLiteral("d"));
    EXPECT_TRUE(reader.getBool("group/flag", true));
    EXPECT_EQ(reader.getInt("group/n", 3), 3);
    EXPECT_EQ(reader.getDouble("group/x", 1.5), 1.5);
    // The empty key names the (absent) root, whose text is empty.
    EXPECT_EQ(reader.getString("", "d"), QString());
    // The root's empty text is no integer, so the default comes back here, while the string getter
    // above takes the same empty text as an answer.
    EXPECT_EQ(reader.getInt("", 3), 3);
}

TEST(SettingsXmlReader, FileIsReadOnceAtConstruction)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.xml");
    ASSERT_TRUE(writeBytes(path, value("1")));
    ZSRFromXMLFile reader(path);
    // The file changes after the reader is built; the answer is still 1, so the getters work on
    // what the constructor kept and a caller needs a new reader to see new content.
    ASSERT_TRUE(writeBytes(path, value("2")));
    EXPECT_EQ(reader.getInt("g/v", 0), 1);
}

TEST(SettingsXmlReader, RefusesFilesNestedDeeperThanAnySettingsFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Builds one chain of equal elements around a 7: depth 3 gives three opening tags, the 7 and
    // three closing tags, all on a single line.
    const auto nested = [](int depth) {
        QByteArray bytes;
        for (int i = 0; i < depth; ++i)
            bytes += "<a>";
        bytes += "7";
        for (int i = 0; i < depth; ++i)
            bytes += "</a>";
        return bytes;
    };
    const QString shallow = dir.filePath("shallow.xml");
    ASSERT_TRUE(writeBytes(shallow, nested(40)));
    QStringList parts;
    // The count starts at 1 because the outermost element is the root, which is not part of a key:
    // 40 levels need a key of 39 parts.
    for (int i = 1; i < 40; ++i)
        parts << "a";
    EXPECT_EQ(ZSRFromXMLFile(shallow).getInt(parts.join('/'), 0), 7);

    // A million levels would overflow the stack in the DOM's recursive build and release; the
    // standard error and the log name the refused file and say why.
    if (!ZLog::instance())
        ZLog::createInstance();
    QSignalSpy logged(ZLog::instance(), qOverload<QString>(&ZLog::Logged));
    const QString deep = dir.filePath("deep.xml");
    ASSERT_TRUE(writeBytes(deep, nested(1000000)));
    std::unique_ptr<ZSRFromXMLFile> reader;
    // The pointer lets the reader be built inside the capture and still be asked afterwards.
    const QString err = ztest::captureStderr([&] { reader = std::make_unique<ZSRFromXMLFile>(deep); });
    // A refused file answers like an absent one: defaults for the keys, and empty text for the
    // root.
    EXPECT_EQ(reader->getInt("a", 3), 3);
    EXPECT_EQ(reader->getString("", "d"), QString());
    const QString reason =
        "The settings file " + deep + " can not be read: The document is nested deeper than 1000 levels (line 1).";
    EXPECT_EQ(err, reason + "\n");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.first().first().toString(), reason);
}

// ---- hash reader and chain ------------------------------------------------------------------------

TEST(SettingsHashReader, ConvertsOrFallsBack)
{
    // The values have mixed types on purpose: "0.5" is text that must convert to a double, while
    // "abc" converts to no number and must give way to the default.
    QHash<QString, QVariant> hash{{"g/text", "abc"}, {"g/n", 12}, {"g/x", "0.5"}, {"g/flag", true}};
    ZSRFromQHash reader(hash);
    EXPECT_EQ(reader.getInt("g/text", 3), 3);
    EXPECT_EQ(reader.getDouble("g/text", 1.5), 1.5);
    EXPECT_EQ(reader.getString("g/text", "d"), QStringLiteral("abc"));
    EXPECT_EQ(reader.getInt("g/n", 0), 12);
    EXPECT_EQ(reader.getDouble("g/x", 0.0), 0.5);
    EXPECT_TRUE(reader.getBool("g/flag", false));
    EXPECT_EQ(reader.getString("g/absent", "d"), QStringLiteral("d"));
    EXPECT_TRUE(reader.getBool("g/absent", true));
    // The hash is referred to, not copied.
    hash.insert("g/late", 9);
    // The reader sees an entry added after it was built. The hash must therefore outlive the
    // reader.
    EXPECT_EQ(reader.getInt("g/late", 0), 9);
}

// Reports its own destruction through a counter that belongs to the test, which makes the
// ownership of the chain visible. Counter and hash are only referred to and have to outlive the
// reader.
class CountingReader : public ZSRFromQHash
{
public:
    CountingReader(const QHash<QString, QVariant>& hash, int* destroyed)
        : ZSRFromQHash(hash), m_destroyed(destroyed) {}
    // The override shows that the base destructor is virtual, so deleting a reader through a base
    // pointer still reaches this count.
    ~CountingReader() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST(SettingsChain, LastReaderThatAnswersWinsAndChainOwnsItsReaders)
{
    // The key k/a is in both hashes with different numbers, k/b and k/s only in the first, and k/c
    // only in the second and not convertible.
    const QHash<QString, QVariant> first{{"k/a", 1}, {"k/b", 2}, {"k/s", "one"}};
    const QHash<QString, QVariant> second{{"k/a", 10}, {"k/c", "not a number"}};
    int destroyed = 0;
    {
        ZSRFromZSRs chain;
        // A chain without readers is valid and hands back the caller's default.
        EXPECT_EQ(chain.getInt("k/a", -1), -1);
        chain.emplace<CountingReader>(first, &destroyed);
        chain.append(std::make_unique<CountingReader>(second, &destroyed));
        EXPECT_EQ(chain.count(), 2);
        // Both readers answer; the one added later wins with 10 over 1, so the order of adding is
        // the order of precedence.
        EXPECT_EQ(chain.getInt("k/a", -1), 10);
        // The second reader has no such key and must let the 2 from the first one through, not
        // replace it with the default.
        EXPECT_EQ(chain.getInt("k/b", -1), 2);
        // A value that does not convert counts as no answer, so the caller's -1 remains.
        EXPECT_EQ(chain.getInt("k/c", -1), -1);
        EXPECT_EQ(chain.getString("k/s", "d"), QStringLiteral("one"));
        EXPECT_EQ(chain.getDouble("k/none", 0.25), 0.25);
        EXPECT_FALSE(chain.getBool("k/none", false));
        // Appending moved the reader into the chain, so none has been destroyed while the chain
        // lives.
        EXPECT_EQ(destroyed, 0);
    }
    // The end of the block destroyed the chain and with it the emplaced and the appended reader,
    // each once.
    EXPECT_EQ(destroyed, 2);
}

// ---- writer -------------------------------------------------------------------------------------

TEST(SettingsXmlWriter, BuildsOneElementPerKeyPartChildByChild)
{
    // The writer changes this same document, so the finished tree can be read from doc without a
    // further call.
    QDomDocument doc = documentWithRoot("root");
    XMLKernelSettingsWriter writer(doc);
    writer.setValue("a/b", 1);
    writer.setValue("a/c/b", 2);
    writer.setValue("x/a/y", true);
    writer.setValue("a/z", "z");          // under the top-level a, not under x/a
    writer.setValue("//", "t");           // only slashes: text of the root itself
    writer.setValue("a/b", 3);            // written again: replaces the earlier value
    writer.setValue("e", QString());
    // The argument -1 turns off indentation and line breaks, so the text shows the bare tree. The
    // 3 stands where 1 stood, ahead of c, because a rewritten key keeps its place; the root's own
    // text t follows x, in the order of writing.
    EXPECT_EQ(doc.toString(-1),
              QStringLiteral("<root><a><b>3</b><c><b>2</b></c><z>z</z></a><x><a><y>true</y></a></x>"
                             "t<e></e></root>"));
}

TEST(SettingsXmlWriter, EverySavedValueReadsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDomDocument doc = documentWithRoot("whatever");
    XMLKernelSettingsWriter writer(doc);
    writer.setValue("group/autoTools", true);
    writer.setValue("group/off", false);
    writer.setValue("group/threads", -12);
    // This is the largest 32-bit int, so it checks that the reader accepts the upper end of the
    // range.
    writer.setValue("group/big", 2147483647);
    // The exact comparison after reading fails if the writer rounds: a text of "0.3" would give a
    // different double.
    writer.setValue("pano/gain", 0.1 + 0.2);
    writer.setValue("pano/tiny", 1e-300);
    writer.setValue("pano/name", QString::fromUtf8("Ünïcødé & <tags> \"q\""));
    writer.setValue("pano/empty", QString());
    // These four keys reuse the names a and b at different depths. A writer or reader that
    // searched for a name anywhere in the tree would mix up their values.
    writer.setValue("a/b", "ab");
    writer.setValue("a/c/b", "acb");
    writer.setValue("x/a/y", "xay");
    writer.setValue("a/z", "az");
    const QString path = dir.filePath("saved.xml");
    ASSERT_TRUE(XMLKernelSettingsWriter::saveDocument(doc, path));

    ZSRFromXMLFile reader(path);
    EXPECT_TRUE(reader.getBool("group/autoTools", false));
    EXPECT_FALSE(reader.getBool("group/off", true));
    EXPECT_EQ(reader.getInt("group/threads", 0), -12);
    EXPECT_EQ(reader.getInt("group/big", 0), 2147483647);
    EXPECT_EQ(reader.getDouble("pano/gain", 0.0), 0.1 + 0.2);
    EXPECT_EQ(reader.getDouble("pano/tiny", 0.0), 1e-300);
    EXPECT_EQ(reader.getString("pano/name", {}), QString::fromUtf8("Ünïcødé & <tags> \"q\""));
    EXPECT_EQ(reader.getString("pano/empty", "d"), QString());
    EXPECT_EQ(reader.getString("a/b", {}), QStringLiteral("ab"));
    EXPECT_EQ(reader.getString("a/c/b", {}), QStringLiteral("acb"));
    EXPECT_EQ(reader.getString("x/a/y", {}), QStringLiteral("xay"));
    EXPECT_EQ(reader.getString("a/z", {}), QStringLiteral("az"));
}

TEST(SettingsXmlWriter, PresetExportMatchesFixture)
{
    struct Preset
    {
        QString name;
        int preset;
        double framerate;
        int standard, videobitrate, audiobitrate;
    };
    // The names hold an ampersand, angle brackets and a non-ASCII letter, so the fixture also
    // fixes how these are escaped and encoded.
    const Preset presets[] = {{QString::fromUtf8("Café 4K & more"), 3, 29.97, 1, 45000, 320},
                              {QStringLiteral("Web <720p>"), 0, 25.0, 0, 8000, 128}};

    QDomDocument doc = documentWithRoot("VelmoraVideoPresets");
    XMLKernelSettingsWriter writer(doc);
    writer.setValue("video/presets/usercount", 2);
    for (int i = 0; i < 2; ++i) {
        // The groups are numbered from 1: index 0 is written to user1 and index 1 to user2.
        const QString group = QStringLiteral("video/presets/") + QStringLiteral("user%1").arg(i + 1);
        writer.setValue(group + "/name", presets[i].name);
        writer.setValue(group + "/preset", presets[i].preset);
        writer.setValue(group + "/framerate", presets[i].framerate);
        writer.setValue(group + "/standard", presets[i].standard);
        writer.setValue(group + "/videobitrate", presets[i].videobitrate);
        writer.setValue(group + "/audiobitrate", presets[i].audiobitrate);
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("presets.xml");
    ASSERT_TRUE(writeBytes(path, QByteArray(4096, 'x'))); // an older, longer export is replaced
    ASSERT_TRUE(XMLKernelSettingsWriter::saveDocument(doc, path));
    const QByteArray expected = ztest::readAll(ztest::dataPath("SettingsPresetExport.xml"));
    // Stops here when the fixture yields no bytes, so that this is not mistaken for a difference
    // in the export.
    ASSERT_FALSE(expected.isEmpty());
    // The comparison is byte for byte, so layout and element order count too. Reordering the
    // setValue calls above would change the file and need a new fixture.
    EXPECT_EQ(ztest::readAll(path), expected);
    // Hidden files are listed as well, so a temporary file left behind by the save would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"presets.xml"});

    ZSRFromXMLFile reader(path);
    EXPECT_EQ(reader.getInt("video/presets/usercount", 0), 2);
    EXPECT_EQ(reader.getString("video/presets/user1/name", {}), presets[0].name);
    EXPECT_EQ(reader.getDouble("video/presets/user1/framerate", 0.0), 29.97);
    EXPECT_EQ(reader.getString("video/presets/user2/name", {}), presets[1].name);
    EXPECT_EQ(reader.getInt("video/presets/user2/audiobitrate", 0), 128);
}

TEST(SettingsXmlWriter, SaveFailsWithoutTouchingTheFolderWhenItCannotWrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDomDocument doc = documentWithRoot("r");
    // Neither folder of the path exists. The save has to report this and not create them.
    EXPECT_FALSE(XMLKernelSettingsWriter::saveDocument(doc, dir.filePath("missing/folder/s.xml")));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(SettingsXmlWriter, AValueXmlCannotCarryLeavesOnlyItsOwnKeyOut)
{
    // One text has a control character, one is a lone NUL and one holds U+FFFF. XML 1.0 has no way
    // to carry any of them, not even as a character reference.
    for (const QString& odd : {QStringLiteral("a\x01b"), QString(QChar(0)), QStringLiteral("x") + QChar(0xFFFF)}) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("s.xml");
        QDomDocument doc = documentWithRoot("settings");
        XMLKernelSettingsWriter writer(doc);
        writer.setValue("first", 1);
        // Tab is a control character that XML does allow, so it must survive beside the odd value.
        writer.setValue("g/tab", QStringLiteral("a\tb"));
        writer.setValue("g/odd", odd);
        writer.setValue("h/odd", odd); // its group holds nothing else and goes with it
        writer.setValue("last", 2);    // a key saved after the odd value
        QString report;
        // The save succeeds although values were left out, so the return value alone does not tell
        // that the file is incomplete; the report does.
        ASSERT_TRUE(XMLKernelSettingsWriter::saveDocument(doc, path, &report)) << report.toStdString();
        EXPECT_TRUE(report.contains(QLatin1String("without \"g/odd\", \"h/odd\""))) << report.toStdString();
        EXPECT_TRUE(report.contains(QLatin1String("control character"))) << report.toStdString();
        ZSRFromXMLFile reader(path);
        EXPECT_EQ(reader.getInt("first", 0), 1);
        EXPECT_EQ(reader.getString("g/tab", "default"), QStringLiteral("a\tb"));
        EXPECT_EQ(reader.getString("g/odd", "default"), QStringLiteral("default"));
        EXPECT_EQ(reader.getInt("last", 0), 2);
        // Looking for the start of a tag finds the group h in any form, an empty element included.
        EXPECT_FALSE(ztest::readAll(path).contains("<h"));
        // The caller's document is left as it was.
        EXPECT_EQ(doc.documentElement().firstChildElement("g").firstChildElement("odd").text(), odd);
    }
}

TEST(SettingsXmlWriter, AFullDiskFailsTheSaveAndKeepsTheOldFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small volume needs root";
    ztest::SmallVolume volume;
    ASSERT_TRUE(volume.mounted()) << volume.error();
    const QString path = volume.path() + QStringLiteral("/s.xml");
    QDomDocument doc = documentWithRoot("settings");
    XMLKernelSettingsWriter writer(doc);
    writer.setValue("g/v", QStringLiteral("old"));
    ASSERT_TRUE(XMLKernelSettingsWriter::saveDocument(doc, path));
    const QByteArray before = ztest::readAll(path);
    // From here on the volume has no room left, while the file from the first save is still in
    // place.
    volume.fill();
    writer.setValue("g/v", QStringLiteral("new"));
    QString error;
    EXPECT_FALSE(XMLKernelSettingsWriter::saveDocument(doc, path, &error));
    // This is the system's own text for a full disk, so the cause has to reach the caller and not
    // just a general failure.
    EXPECT_TRUE(error.contains(QStringLiteral("No space left on device"))) << error.toStdString();
    // Had the save truncated the old file before writing, its content would be lost by now. Equal
    // bytes show that the old file is only replaced by a complete new one.
    EXPECT_EQ(ztest::readAll(path), before);
    // Only the file that fills the volume and the old settings remain, so the partly written new
    // file was removed.
    EXPECT_EQ(QDir(volume.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{QStringLiteral("filler"), QStringLiteral("s.xml")}));
}

// Unlike a character that XML can not carry, which costs only its own key, a value of white space
// alone or a key that is no XML name refuses the whole save. The first three rows must read back
// exactly, carriage returns included, although an XML parser turns a bare carriage return into a
// line feed.
TEST(SettingsXmlWriter, OddTextsRoundTripOrFailTheSaveAndKeepTheOldFile)
{
    const struct
    {
        const char* what;
        QString key;
        QString value;
        const char* reason; // empty: the value reads back exactly
    } cases[] = {
        {"tab, line feed, carriage return", "g/v", QStringLiteral("a\tb\nc\r\nd\re"), ""},
        {"spaces around text", "g/v", QStringLiteral("  x  "), ""},
        {"non-BMP character", "g/v", QString::fromUtf8("\xF0\x9F\x8E\xA5"), ""},
        {"spaces only", "g/v", QStringLiteral("   "), "white space"},
        {"line feed only", "g/v", QStringLiteral("\n"), "white space"},
        {"key part with a space", "g/a b", QStringLiteral("x"), "not a valid XML name"},
        {"key part starting with a digit", "g/1st", QStringLiteral("x"), "not a valid XML name"},
        {"key part with a colon", "g/a:b", QStringLiteral("x"), "not a valid XML name"},
        {"key part with an angle bracket", "g/a<b", QStringLiteral("x"), "not a valid XML name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("s.xml");
        // Valid settings stand in the file beforehand, so a refused save can be checked for
        // leaving them untouched.
        const QByteArray old("<settings><old>1</old></settings>");
        ASSERT_TRUE(writeBytes(path, old));

        QDomDocument doc = documentWithRoot("settings");
        XMLKernelSettingsWriter writer(doc);
        writer.setValue("first", 1);
        writer.setValue(c.key, c.value);
        writer.setValue("last", 2); // a later key is never hidden by an odd one
        QString error;
        const bool saved = XMLKernelSettingsWriter::saveDocument(doc, path, &error);
        // An empty reason marks a row that has to be saved and read back; any other row has to
        // fail with that text in its error.
        if (*c.reason == 0) {
            ASSERT_TRUE(saved) << error.toStdString();
            ZSRFromXMLFile reader(path);
            EXPECT_EQ(reader.getString(c.key, "default"), c.value);
            EXPECT_EQ(reader.getInt("last", 0), 2);
        } else {
            EXPECT_FALSE(saved);
            // The message begins with the full path, so the caller can show it without adding
            // which file was meant.
            EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot save the settings to \"%1\": ").arg(path)))
                << error.toStdString();
            EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
            EXPECT_EQ(ztest::readAll(path), old);
        }
        // This holds for both outcomes: neither a finished nor a refused save leaves a second file
        // in the folder.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"s.xml"});
    }
}

// ---- a settings record through the store and a file ------------------------------------------------

struct Record
{
    // These initial values are the lowest layer: they stay in force for each key that the reader
    // does not answer.
    bool autoTools = false;
    int threads = 1;
    double gain = 1.0;
    QString projection = "equirectangular";
    QString name = "none";

    // Each member's current value is passed as the default, so an absent or unconvertible key
    // leaves the member as it is. Loading from a second reader would therefore add to the first
    // load, not reset it.
    void load(KernelSettingsReader& r)
    {
        autoTools = r.getBool("group/autoTools", autoTools);
        threads = r.getInt("group/threads", threads);
        gain = r.getDouble("pano/gain", gain);
        projection = r.getString("pano/projection", projection);
        name = r.getString("pano/name", name);
    }
};

using SettingsLayers = IsolatedSettingsTest;

TEST_F(SettingsLayers, FileOverStoreOverDefault)
{
    ZSettingsManager store(QSettings::UserScope, "ZevraTests", "layers");
    // The stored values all differ from the record's initial ones, true, 4 and 2.0 against false,
    // 1 and 1.0, so each result tells which layer it came from.
    store.setValue("group/autoTools", true);
    store.setValue("group/threads", 4);
    store.setValue("pano/gain", 2.0);

    // A record saved to a file (only some of its keys differ from the store).
    QDomDocument doc = documentWithRoot("exported");
    XMLKernelSettingsWriter writer(doc);
    writer.setValue("group/threads", 16);
    writer.setValue("pano/projection", "cylindrical");
    const QString path = m_dir.filePath("record.xml");
    // The file has to be complete before its reader is built below, because the reader takes the
    // content in at construction.
    ASSERT_TRUE(XMLKernelSettingsWriter::saveDocument(doc, path));

    ZSRFromZSRs chain;
    // The store goes in first and the file second, as the later reader wins. In the other order
    // threads would come out as 4 and not 16.
    chain.emplace<ZSRFromZSettingsManager>(store);
    chain.emplace<ZSRFromXMLFile>(path);
    Record record;
    // For threads the store offers 4 and the file 16, so 16 is taken; for name neither has the
    // key, and the record's "none" comes back as the default.
    record.load(chain);
    EXPECT_TRUE(record.autoTools);                                // store
    EXPECT_EQ(record.threads, 16);                                // file over store
    EXPECT_EQ(record.gain, 2.0);                                  // store
    EXPECT_EQ(record.projection, QStringLiteral("cylindrical")); // file over default
    EXPECT_EQ(record.name, QStringLiteral("none"));              // neither: default
}

} // namespace
