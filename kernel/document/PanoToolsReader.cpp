/*
 * Turns a stitcher script into picture files, lens parameters per image line and links of control
 * points. Read drives the line parsers over one open file in two stages. Up to the first
 * control-point line it collects files and image lines; then it settles whether there is a dummy
 * image and how many pictures exist, because control points are renumbered and checked against
 * both. Accepted points gather in controlPointGrid, from which linkedPairs is built last. The
 * parsers append to shared member lists, so every Read starts with Clear.
 */
#include "document/PanoToolsReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The maximal runs of characters other than blanks and tabs.
QStringList tokens(const QString& line)
{
    QStringList parts;
    const QChar* c = line.constData();
    const int n = line.size();
    int start = -1;
    // Running one step past the end closes a run that reaches the end of the line; the test k == n
    // comes first, so c[n] is not read. A start of -1 means the scan is between runs, which is why
    // no empty token is ever produced and callers may index the first character.
    for (int k = 0; k <= n; ++k) {
        const bool separator = k == n || c[k] == ' ' || c[k] == '\t';
        if (separator) {
            if (start >= 0)
                parts.append(QString(c + start, k - start));
            start = -1;
        } else if (start < 0) {
            start = k;
        }
    }
    return parts;
}

// The same runs as references into the line, for the control-point lines that make up most of
// a script.
QVector<QStringRef> tokenRefs(const QString& line)
{
    QVector<QStringRef> parts;
    const QChar* c = line.constData();
    const int n = line.size();
    int start = -1;
    for (int k = 0; k <= n; ++k) {
        const bool separator = k == n || c[k] == ' ' || c[k] == '\t';
        if (separator) {
            if (start >= 0)
                parts.append(line.midRef(start, k - start));
            start = -1;
        } else if (start < 0) {
            start = k;
        }
    }
    return parts;
}

// Whole numbers and reals as the C locale reads them; 0 for anything else.
qint64 wholeNumber(const QString& text)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    return ok ? v : 0;
}

int wholeInt(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 0;
}

float realNumber(const QString& text)
{
    bool ok = false;
    const float v = text.toFloat(&ok);
    return ok ? v : 0.0f;
}

// Joins a quoted name that may span several tokens, starting with first (its opening quote
// already removed); k is the index of the token first came from and moves to the last token
// used. The closing quote is dropped.
QString quotedName(const QStringList& parts, int& k, QString first)
{
    QString name = std::move(first);
    while (!name.endsWith('"') && k + 1 < parts.size()) {
        ++k;
        name += ' ' + parts[k];
    }
    name.chop(1);
    return name;
}

// Maps a field letter to its member, so that plain values and links to other lines share one
// table. The letter f is absent because that field is an int, and ReadField handles it separately.
// Other letters, including characters outside Latin-1, give null.
float* floatField(PanoToolsImageParams& p, QChar letter)
{
    switch (letter.toLatin1()) {
    case 'y': return &p.y;
    case 'p': return &p.p;
    case 'r': return &p.r;
    case 'a': return &p.a;
    case 'b': return &p.b;
    case 'c': return &p.c;
    case 'd': return &p.d;
    case 'e': return &p.e;
    case 'g': return &p.g;
    case 't': return &p.t;
    case 'v': return &p.v;
    default: return nullptr;
    }
}

// The crop rectangle "l,r,t,b" after the letter: whole numbers ("C" of both line kinds, "S" of
// "i" lines) or reals ("S" of "o" lines).
void readCrop(PanoToolsImageParams& p, const QString& text, bool reals)
{
    const QStringList parts = text.split(',');
    // Too few numbers leave the crop fields as they were.
    if (parts.size() < 4)
        return;
    if (reals) {
        const float l = realNumber(parts[0]), r = realNumber(parts[1]);
        const float t = realNumber(parts[2]), b = realNumber(parts[3]);
        // The shorter side decides, so the circle fits inside the rectangle: "100,1100,50,951"
        // gives centre (600, 500.5) and radius 450.5 here, but 450 in the whole-number branch.
        p.circleRadius = std::min(r - l, b - t) / 2.0f;
        p.circleCentreX = (l + r) * 0.5f;
        p.circleCentreY = (t + b) * 0.5f;
    } else {
        // In doubles: sums and differences of numbers near the integer limits overflow in
        // whole numbers; below 2^53 they are exact either way. The radius is halved as whole
        // numbers are, toward zero.
        const double l = double(wholeNumber(parts[0])), r = double(wholeNumber(parts[1]));
        const double t = double(wholeNumber(parts[2])), b = double(wholeNumber(parts[3]));
        p.circleRadius = static_cast<float>(std::trunc(std::min(r - l, b - t) / 2.0));
        p.circleCentreX = static_cast<float>((l + r) * 0.5);
        p.circleCentreY = static_cast<float>((t + b) * 0.5);
    }
}

} // namespace

PanoToolsReader::PanoToolsReader() : QObject(nullptr) {}

PanoToolsReader::~PanoToolsReader()
{
    Clear();
}

void PanoToolsReader::Clear()
{
    // The list holds plain pointers to pairs owned by the reader, so they are deleted before the
    // list is emptied. A pair pointer taken from linkedPairs is therefore invalid after the next
    // Read, Clear or destruction of the reader.
    qDeleteAll(linkedPairs);
    linkedPairs.clear();
    controlPointGrid.clear();
    imageFiles.clear();
    imageParams.clear();
    scriptPath.clear();
    outputFile.clear();
    warnings.clear();
    hasDummyImage = 0;
    m_imageFileCount = 0;
}

// Relative names are taken from the script's folder, not the working directory, so scriptPath must
// be set first: "img/1.jpg" named by /a/b/p.pts becomes /a/b/img/1.jpg.
QString PanoToolsReader::ResolvedPath(const QString& name) const
{
    const QString joined = QFileInfo(name).isRelative()
                               ? QFileInfo(scriptPath).absolutePath() + '/' + name
                               : name;
    return QFileInfo(joined).absoluteFilePath();
}

bool PanoToolsReader::ReadField(PanoToolsImageParams& params, const QString& token) const
{
    const QChar letter = token[0];
    const bool isFormat = letter == 'f';
    float* field = floatField(params, letter);
    if (!field && !isFormat)
        return false;
    if (token.size() >= 2 && token[1] == '=') {
        // A link to the same field of an earlier image line; one that does not exist is dropped.
        bool ok = false;
        const int source = token.mid(2).toInt(&ok);
        // Only lines already appended can be a source, so a line cannot link to itself or to a
        // later one. The numbers count every image line read so far, a dummy line included, since
        // that one is removed only after all links are resolved.
        if (ok && source >= 0 && source < imageParams.size()) {
            const PanoToolsImageParams& from = imageParams[source];
            if (isFormat)
                params.f = from.f;
            else
                *field = *floatField(const_cast<PanoToolsImageParams&>(from), letter);
        }
        // A dropped link still counts as a known field: the value stays as it was and the caller
        // does not try the token as anything else.
        return true;
    }
    if (isFormat)
        params.f = wholeInt(token.mid(1));
    else
        *field = realNumber(token.mid(1));
    return true;
}

void PanoToolsReader::ParseImageLine(const QString& line)
{
    const QStringList parts = tokens(line);
    if (parts.isEmpty() || parts[0] != "o")
        return;
    PanoToolsImageParams params;
    for (int k = 1; k < parts.size(); ++k) {
        const QString& token = parts[k];
        // Field letters are tried first; the crop letters C and S are not among them and so reach
        // the tests below.
        if (ReadField(params, token))
            continue;
        if (token[0] == 'C')
            readCrop(params, token.mid(1), false);
        else if (token[0] == 'S')
            readCrop(params, token.mid(1), true);
    }
    imageParams.append(params);
}

void PanoToolsReader::ParseInputLine(const QString& line)
{
    const QStringList parts = tokens(line);
    if (parts.isEmpty() || parts[0] != "i")
        return;
    PanoToolsImageParams params;
    int width = 0, height = 0, sizeCount = 0;
    for (int k = 1; k < parts.size(); ++k) {
        const QString& token = parts[k];
        if (ReadField(params, token))
            continue;
        switch (token[0].toLatin1()) {
        case 'w':
            width = wholeInt(token.mid(1));
            ++sizeCount;
            break;
        case 'h':
            height = wholeInt(token.mid(1));
            ++sizeCount;
            break;
        case 'n': {
            // Skips the letter n and the opening quote. A name with blanks was split into several
            // tokens, and quotedName moves k past them so the loop does not read the rest of the
            // name as fields.
            const QString name = quotedName(parts, k, token.mid(2));
            // The file is recorded only when two size tokens came before the name on this line.
            // The line's parameters are appended below in either case, so the two lists can differ
            // in length.
            if (sizeCount == 2) {
                imageFiles.append({ResolvedPath(name), width, height});
                sizeCount = 0;
            }
            break;
        }
        case 'S':
            readCrop(params, token.mid(1), false);
            break;
        default:
            break;
        }
    }
    imageParams.append(params);
}

void PanoToolsReader::ParseImageFileComment(const QString& line)
{
    const QStringList parts = tokens(line);
    if (parts.isEmpty() || parts[0] != "#-imgfile")
        return;
    // A missing size is stored as -1, an unreadable one as 0.
    const int width = parts.size() > 1 ? wholeInt(parts[1]) : -1;
    const int height = parts.size() > 2 ? wholeInt(parts[2]) : -1;
    QString name;
    if (parts.size() > 3 && parts[3].startsWith('"')) {
        int k = 3;
        name = quotedName(parts, k, parts[3].mid(1));
    }
    if (!name.isEmpty())
        name = QDir::cleanPath(name);
    // The entry is added even when no quoted name was found, because the number of files decides
    // about the dummy image and the range of picture numbers.
    imageFiles.append({ResolvedPath(name), width, height});
}

void PanoToolsReader::ParseOutputFileComment(const QString& line)
{
    QStringList parts = tokens(line);
    if (parts.isEmpty() || (parts[0] != "#-ouputfile" && parts[0] != "#-outputfile"))
        return;
    parts.removeFirst();
    // Everything after the keyword belongs to the name, which may contain blanks.
    const QString name = parts.join(' ');
    outputFile = name.isEmpty() ? QString() : ResolvedPath(name);
}

void PanoToolsReader::ParseControlPointLine(const QString& line)
{
    // The references point into line, which outlives them because they are used only within this
    // call.
    const QVector<QStringRef> parts = tokenRefs(line);
    if (parts.isEmpty() || parts[0] != QLatin1String("c"))
        return;
    PanoToolsControlPoint point;
    bool ok = false;
    for (int k = 1; k < parts.size(); ++k) {
        const QStringRef& token = parts[k];
        const QStringRef value = token.mid(1);
        switch (token.at(0).toLatin1()) {
        case 'n': point.first = value.toLongLong(&ok); point.first = ok ? point.first : 0; break;
        case 'N': point.second = value.toLongLong(&ok); point.second = ok ? point.second : 0; break;
        case 'x': point.x = value.toFloat(&ok); point.x = ok ? point.x : 0.0f; break;
        case 'y': point.y = value.toFloat(&ok); point.y = ok ? point.y : 0.0f; break;
        case 'X': point.X = value.toFloat(&ok); point.X = ok ? point.X : 0.0f; break;
        case 'Y': point.Y = value.toFloat(&ok); point.Y = ok ? point.Y : 0.0f; break;
        default: break;
        }
    }
    // Needs hasDummyImage and m_imageFileCount to be final. Past a dummy image, "n1 N2" becomes
    // pair (0, 1), while number 0 becomes -1 and is dropped below.
    point.first = PictureOfNumber(point.first, hasDummyImage == 1);
    point.second = PictureOfNumber(point.second, hasDummyImage == 1);
    // Points inside one picture are not kept, nor points of pictures the script lacks.
    if (point.first == point.second || point.first < 0 || point.second < 0
        || point.first >= m_imageFileCount || point.second >= m_imageFileCount)
        return;
    // The key keeps the order written in the script, so points given as (0, 1) and (1, 0) land in
    // separate cells and later become separate pairs. Repeated points are all kept.
    controlPointGrid[{point.first, point.second}].append(point);
}

namespace {

// One line without its line end.
QString nextLine(QFile& file)
{
    QByteArray bytes = file.readLine();
    // The line feed goes first, then a carriage return before it, so both kinds of line end and a
    // last line without one are handled.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    return QString::fromLocal8Bit(bytes);
}

} // namespace

bool PanoToolsReader::Read(const QString& path, QString* warning)
{
    Clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Set before any line is parsed, since the parsers resolve file names against it.
    scriptPath = path;

    QString current;
    bool atControlPoints = false;
    while (!file.atEnd()) {
        current = nextLine(file);
        if (current.startsWith("#-ouputfile ") || current.startsWith("#-outputfile "))
            ParseOutputFileComment(current);
        else if (current.startsWith("i "))
            ParseInputLine(current);
        else if (current.startsWith("#-imgfile "))
            ParseImageFileComment(current);
        else if (current.startsWith("o "))
            ParseImageLine(current);
        else if (current.startsWith("c ")) {
            atControlPoints = true;
            // This line is already consumed from the file, so it stays in current and is parsed
            // after the counts are known. From here on only control-point lines are read; later
            // image lines or file comments are ignored.
            break;
        }
    }

    if (imageFiles.isEmpty()) {
        file.close();
        const QString text = tr("The format of this file is not supported.");
        warnings << text;
        if (warning)
            *warning = text;
        return false;
    }

    // A PTGui project carries one image line more than picture files: the dummy image of its
    // global parameters.
    if (imageParams.size() != imageFiles.size()) {
        hasDummyImage = 1;
        if (!imageParams.isEmpty())
            imageParams.removeFirst();
    }
    m_imageFileCount = imageFiles.size();

    // Without a control-point line, current holds the last line of the file; the parser checks the
    // keyword itself and ignores it.
    if (atControlPoints || !current.isEmpty())
        ParseControlPointLine(current);
    while (!file.atEnd()) {
        const QString line = nextLine(file);
        if (line.startsWith("c "))
            ParseControlPointLine(line);
    }

    // Points were checked against the number of files, but there may be fewer image lines than
    // files. Pairs beyond the image lines get no link, though their points stay in the grid.
    const qint64 lineCount = imageParams.size();
    // The map is walked in key order, so linkedPairs comes out sorted by first, then second
    // picture.
    for (const auto& cell : controlPointGrid) {
        const qint64 first = cell.first.first, second = cell.first.second;
        if (first >= lineCount || second >= lineCount || cell.second.isEmpty())
            continue;
        auto* pair = new PanoToolsPair;
        pair->first = static_cast<int>(first);
        pair->second = static_cast<int>(second);
        const int m = cell.second.size();
        // Starts with zero scores, errors, match count and RMS and with modified set; only the
        // coordinates are filled in below, y in row 0 and x in row 1.
        pair->link = PanoLink(m);
        for (int k = 0; k < m; ++k) {
            const PanoToolsControlPoint& cp = cell.second[k];
            pair->link.points1.at(0, k) = cp.y;
            pair->link.points1.at(1, k) = cp.x;
            pair->link.points2.at(0, k) = cp.Y;
            pair->link.points2.at(1, k) = cp.X;
        }
        linkedPairs.append(pair);
    }
    return true;
}
