// Interpretation of a picture's EXIF entries into its picture information: focal length and crop
// factor, exposure, capture time, camera and lens identity, GPS, maker-note values and the rig
// block, plus the readable summary of the main values.

#include "records/ImageDef.h"

#include "camera/CameraDatabase.h"
#include "ZPicMetadata.h"

#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>
#include <QTextStream>

#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Tags of the entries read.
enum : uint32_t {
    TagMake = 0x010F,
    TagModel = 0x0110,
    TagOrientation = 0x0112,
    TagSoftware = 0x0131,
    TagExposureTime = 0x829A,
    TagFNumber = 0x829D,
    TagIso = 0x8827,
    TagDateTimeOriginal = 0x9003,
    TagShutterSpeed = 0x9201,
    TagExposureBias = 0x9204,
    TagFocalLength = 0x920A,
    TagMakerNote = 0x927C,
    TagUserComment = 0x9286,
    TagPixelX = 0xA002,
    TagPixelY = 0xA003,
    TagFocalPlaneX = 0xA20E,
    TagFocalPlaneY = 0xA20F,
    TagFocalPlaneUnit = 0xA210,
    TagFocal35 = 0xA405,
    TagMakerBlock = 0xFFFF,
};

// Goes with TagMakerBlock: ReadExif takes a raw entry with that tag from this directory and
// ignores it in others.
constexpr int32_t makerNoteDirectory = 32;

// ---- C-locale scanning with the conventions of the C library's formatted input -----------------

int skipBlanks(const QString& text, int pos)
{
    // Returns the end of the text when nothing but blanks is left, so callers must check the
    // position before reading a character.
    while (pos < text.size() && text.at(pos).isSpace())
        ++pos;
    return pos;
}

// %d: optional blanks, sign and at least one digit. Returns the position after it, or -1.
int scanInt(const QString& text, int pos, qint64& value)
{
    pos = skipBlanks(text, pos);
    int end = pos;
    if (end < text.size() && (text.at(end) == QLatin1Char('+') || text.at(end) == QLatin1Char('-')))
        ++end;
    // Marks where the digits must begin, so a sign alone is no number: "+" or "-x" returns -1. In
    // that case value is left untouched, and callers depend on the zero they put there beforehand.
    const int digits = end;
    while (end < text.size() && text.at(end) >= QLatin1Char('0') && text.at(end) <= QLatin1Char('9'))
        ++end;
    if (end == digits)
        return -1;
    // The text holds nothing but a sign and digits here, so the conversion can fail only for size:
    // "99999999999999999999" becomes the largest qint64.
    bool ok = false;
    value = text.mid(pos, end - pos).toLongLong(&ok);
    if (!ok)  // beyond 64 bits: the largest value of the sign
        value = text.at(pos) == QLatin1Char('-') ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return end;
}

// %f and strtod: optional blanks, a decimal number with an optional exponent.
int scanDouble(const QString& text, int pos, double& value)
{
    // The number has to start exactly at pos; text after it is ignored. "24.0 mm" gives 24 and
    // position 4, while "2,8" gives 2, as the comma is not a decimal sign here. An incomplete
    // exponent is left out: "5e" gives 5 and position 1.
    static const QRegularExpression number(QStringLiteral("\\G[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?"));
    pos = skipBlanks(text, pos);
    const QRegularExpressionMatch m = number.match(text, pos, QRegularExpression::NormalMatch,
                                                   QRegularExpression::AnchoredMatchOption);
    if (!m.hasMatch())
        return -1;
    // The C locale keeps the point as decimal sign whatever the user's system is set to.
    value = QLocale::c().toDouble(m.capturedRef(0));
    return m.capturedEnd(0);
}

double leadingDouble(const QString& text)
{
    double value = 0.0;
    // Text without a number and a real zero both give 0.0, which ReadExif takes to mean that the
    // value is not known.
    return scanDouble(text, 0, value) < 0 ? 0.0 : value;
}

int leadingInt(const QString& text)
{
    qint64 value = 0;
    if (scanInt(text, 0, value) < 0)
        return 0;
    // Clamped before the cast, so a number too large for int ends at the limit instead of wrapping
    // round to an unrelated value.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// "%d:%d:%d %d:%d:%d"; 0 unless all six fields are read.
qint64 captureTime(const QString& text)
{
    qint64 fields[6] = {};
    int pos = 0;
    for (int i = 0; i < 6; ++i) {
        // A colon must directly follow the field before it. Field 3, the hour, has none: scanInt
        // skips the blank between date and time. "2021:03:04 10:20:30" fills all six fields, and
        // "2021:03" returns 0 at the second missing colon.
        if (i == 1 || i == 2 || i == 4 || i == 5) {
            if (pos >= text.size() || text.at(pos) != QLatin1Char(':'))
                return 0;
            ++pos;
        }
        pos = scanInt(text, pos, fields[i]);
        if (pos < 0)
            return 0;
        // Keeps the numbers well inside the range of int for the casts below.
        if (std::llabs(fields[i]) > 100000)
            return 0;
    }
    std::tm time{};
    // std::tm counts years from 1900 and months from 0, so 2021:03 becomes 121 and 2.
    time.tm_year = int(fields[0]) - 1900;
    time.tm_mon = int(fields[1]) - 1;
    time.tm_mday = int(fields[2]);
    time.tm_hour = int(fields[3]);
    time.tm_min = int(fields[4]);
    time.tm_sec = int(fields[5]);
    // The time is taken as local standard time, since the text carries no zone. mktime also
    // carries over fields that are out of range: 32 January becomes 1 February, so an odd date is
    // shifted rather than refused.
    time.tm_isdst = 0;
    const std::time_t seconds = std::mktime(&time);
    // mktime reports failure as -1, which is turned into the 0 that stands for an unknown time
    // elsewhere in this record.
    return seconds == std::time_t(-1) ? 0 : qint64(seconds);
}

// One part of a GPS text: a number, or a rational n/d.
double gpsPart(const QString& part)
{
    // "1234/100" gives 12.34. A part that is no number, or a zero denominator, counts as 0.0, so
    // the degrees around it remain usable.
    if (part.contains(QLatin1Char('/'))) {
        const QStringList fraction = part.split(QLatin1Char('/'));
        bool okN = false;
        bool okD = false;
        const double n = fraction.value(0).toDouble(&okN);
        const double d = fraction.value(1).toDouble(&okD);
        if (!okN || !okD || d == 0.0)
            return 0.0;
        return n / d;
    }
    bool ok = false;
    const double value = part.toDouble(&ok);
    return ok ? value : 0.0;
}

double gpsDegrees(const QString& text)
{
    // The single dot after the degrees stands for whatever character the degree sign was decoded
    // to; at least one blank must follow it. Minutes end in ' and seconds in ".
    static const QRegularExpression dms(QStringLiteral("(\\d+).\\s+(\\d+(?:[\\.,/]\\d+)?)'\\s+(\\d+(?:[\\.,/]\\d+)?)\""));
    const QRegularExpressionMatch m = dms.match(text);
    if (!m.hasMatch())
        return PictureInfo::unknownGps;
    bool ok = false;
    const double degrees = m.captured(1).toDouble(&ok);
    if (!ok)
        return PictureInfo::unknownGps;
    // 48° 51' 29.6" gives 48 + 0.85 + 0.00822 = 48.85822. The result carries no sign for the
    // hemisphere, which ReadExif stores as a separate reference text.
    const double value = degrees + gpsPart(m.captured(2)) / 60.0 + gpsPart(m.captured(3)) / 3600.0;
    return std::isfinite(value) ? value : PictureInfo::unknownGps;
}

double gpsNumber(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+)([\\.,/]\\d+)"));
    const QRegularExpressionMatch m = pattern.match(text);
    // Only the form with a slash is computed here: "3540/100" gives 35.4. A match with a point,
    // such as "35.4", goes on to the plain conversion below.
    if (m.hasMatch() && m.captured(2).contains(QLatin1Char('/'))) {
        bool okN = false;
        bool okD = false;
        const double n = m.captured(1).toDouble(&okN);
        // Drops the slash that the second group captured along with its digits.
        const double d = m.captured(2).mid(1).toDouble(&okD);
        if (!okN || !okD || d == 0.0)
            return PictureInfo::unknownGps;
        return n / d;
    }
    bool ok = false;
    // Here the whole text, apart from blanks at its ends, has to be the number; anything else
    // gives unknownGps.
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : PictureInfo::unknownGps;
}

QString label(const char* text)
{
    // The text is looked up at run time in the translation context "ImageDef"; without a
    // translation it comes back as it is.
    return QCoreApplication::translate("ImageDef", text);
}

void summary(QString& exifText, const char* name, const QString& value)
{
    // Appends one item in the form ISO: "200"; so the items stand in the order in which the
    // entries are listed.
    exifText += label(name) + QStringLiteral(": \"") + value + QStringLiteral("\";");
}

// The bytes of a raw entry, bounded by what it really holds.
QByteArray entryData(const zpic::ExifEntry& entry)
{
    const std::vector<uint8_t> bytes = zpic::exifEntryBytes(entry);
    // QByteArray copies the bytes here, so the result stays valid after the vector is gone.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

void readUserComment(PictureInfo& info, const QByteArray& data)
{
    QByteArray text = data;
    // The comment starts with an 8-byte character code ("ASCII", "UNICODE", "JIS" or zeros).
    static const char* const codes[] = {"ASCII", "UNICODE", "JIS"};
    bool coded = text.size() >= 8 && std::all_of(text.begin(), text.begin() + 8, [](char c) { return c == 0; });
    for (const char* code : codes)
        coded = coded || (text.size() >= 8 && text.startsWith(code));
    if (coded)
        text = text.mid(8);
    // Text after the first zero byte is padding for this purpose and is cut off before the search.
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    const int fov = text.indexOf("FOV:");
    // Without the mark the three commentFov values keep what they held.
    if (fov < 0)
        return;
    // Skips the four characters of the mark and the one that follows it. "FOV: 90 x 60 ~ 120"
    // leaves "90 x 60 ~ 120", which is read as 90, a word, 60, the mark ~ and 120. The parts must
    // be separated by blanks, because the stream reads words up to the next blank.
    QString rest = QString::fromLatin1(text.mid(fov + 5));
    QTextStream stream(&rest, QIODevice::ReadOnly);
    double first = 0.0;
    double second = 0.0;
    double third = 0.0;
    QString word;
    QString mark;
    stream >> first >> word >> second >> mark >> third;
    info.commentFov1 = first;
    info.commentFov2 = second;
    // The third number counts only after a "~"; the first two are stored in any case.
    if (mark == QLatin1String("~"))
        info.commentFov3 = third;
}

void readMakerBlock(PictureInfo& info, const QByteArray& data)
{
    if (data.isEmpty())
        return;
    // The cast keeps the byte in 0 to 255 where char is signed. A value of 0 later makes ReadExif
    // clear the software name.
    info.rigBlockVersion = quint8(data.at(0));
    // Cleared first, so a block that ends early leaves zeros behind the bytes it has. With 100
    // bytes, elements 0 to 3 take bytes 96 to 99 and the other 28 stay 0.
    info.rigBlock.fill(0);
    for (int i = 0; i < 32 && 96 + i < data.size(); ++i)
        info.rigBlock[std::size_t(i)] = quint8(data.at(96 + i));
}

} // namespace

float parseExifNumber(const char* text)
{
    // A null pointer is read as empty text and gives 0. The forms are tried from the most specific
    // to the plainest, and a form that yields zero passes the text on to the next.
    const QString value = QString::fromLatin1(text ? text : "");
    if (value.contains(QLatin1Char('/'))) {
        qint64 n = 0;
        qint64 d = 0;
        int pos = scanInt(value, 0, n);
        // The slash must come straight after the first integer. "1/250" gives 0.004 here; in
        // "2.5/10" the scan stops at the point, d stays 0 and the decimal attempt below gives
        // 0.25.
        if (pos >= 0 && pos < value.size() && value.at(pos) == QLatin1Char('/'))
            scanInt(value, pos + 1, d);
        else
            n = pos >= 0 ? n : 0;
        // Both parts must be non-zero, which also keeps the division from having a zero
        // denominator.
        if (n != 0 && d != 0)
            return float(n) / float(d);
        double a = 0.0;
        double b = 0.0;
        pos = scanDouble(value, 0, a);
        if (pos >= 0 && pos < value.size() && value.at(pos) == QLatin1Char('/'))
            scanDouble(value, pos + 1, b);
        if (a != 0.0 && b != 0.0)
            return float(a) / float(b);
    }
    // A comma leads here as well, but scanDouble stops in front of it, so "2,8" yields 2.
    if (value.contains(QLatin1Char('.')) || value.contains(QLatin1Char(','))) {
        double r = 0.0;
        scanDouble(value, 0, r);
        if (r != 0.0)
            return float(r);
    }
    qint64 n = 0;
    if (scanInt(value, 0, n) < 0)
        return 0.0f;
    return float(n);
}

void ImageDef::ReadExif(ImageDef& record, const std::vector<zpic::ExifTextEntry>* list, const zpic::ExifBlock* chain)
{
    PictureInfo& info = record.info;
    info.maker.clear();
    info.model.clear();
    info.cropFactor = 0.0;
    info.focal35mm = 0.0;
    info.speed = 0.0;
    info.aperture = 0.0;
    info.exposureValue = 0.0;
    info.iso = 0;
    info.orientation = 0;
    info.dateTime = 0;
    record.hasExifValues = false;
    record.exifText.clear();

    // Collected during the loop and combined after it, because the result depends on several
    // entries whose order in the list is not fixed. Zero means that the entry was absent or held
    // no number.
    double focal = 0.0;
    double focal35 = 0.0;
    float shutter = 0.0f;
    float pixelWidth = 0.0f;
    float pixelHeight = 0.0f;
    float resolutionX = 0.0f;
    float resolutionY = 0.0f;
    float unit = 0.0f;

    // The raw chain is read inside this block too. With a null list the record just keeps the
    // cleared values, with hasExifValues false.
    if (list) {
        bool altitudeBelow = false;
        bool hasAltitude = false;
        double altitude = 0.0;
        for (const zpic::ExifTextEntry& entry : *list) {
            const QString value = QString::fromUtf8(entry.value.c_str());
            // The same text as bytes for parseExifNumber, which takes a C string; the characters
            // of a number are the same in UTF-8 and Latin-1.
            const QByteArray latin = QByteArray(entry.value.c_str());
            QString& text = record.exifText;
            switch (entry.tag) {
            case TagMake:
                info.maker = value;
                summary(text, "Maker", value);
                break;
            case TagModel:
                info.model = value;
                summary(text, "Model", value);
                break;
            case TagOrientation: {
                info.orientation = 0;
                // Expects one word and then a number in brackets: "Rotated (6)" gives 6. The word
                // is matched possessively and takes all non-blank characters, so a blank must come
                // before the bracket: "Rotated(6)" does not match and leaves 0.
                static const QRegularExpression form(QStringLiteral("^\\s*\\S++\\s*\\(\\s*([+-]?\\d+)"));
                const QRegularExpressionMatch m = form.match(value);
                if (m.hasMatch())
                    info.orientation = leadingInt(m.captured(1));
                break;
            }
            case TagSoftware:
                // Kept provisionally: the end of the method clears it again when no rig block
                // version is set.
                info.software = value;
                break;
            case TagExposureTime:
                // Read as a fraction where it is one, so "1/250" becomes 0.004 seconds.
                info.speed = double(parseExifNumber(latin.constData()));
                summary(text, "Exposure time", value);
                break;
            case TagFNumber:
                info.aperture = leadingDouble(value);
                summary(text, "F Number", value);
                break;
            case TagIso:
                info.iso = leadingInt(value);
                summary(text, "ISO", value);
                break;
            case TagDateTimeOriginal:
                info.dateTime = captureTime(value);
                summary(text, "Date Time", value);
                break;
            case TagShutterSpeed:
                // Set aside as a substitute that is used after the loop if no exposure time turns
                // up.
                shutter = parseExifNumber(latin.constData());
                summary(text, "Shutter speed", value);
                break;
            case TagExposureBias:
                info.exposureBias = parseExifNumber(latin.constData());
                summary(text, "Exposure bias value", value);
                break;
            case TagFocalLength:
                focal = leadingDouble(value);
                summary(text, "Real focal length", value);
                break;
            case TagPixelX:
                pixelWidth = float(leadingInt(value));
                summary(text, "Width", value);
                break;
            case TagPixelY:
                pixelHeight = float(leadingInt(value));
                summary(text, "Height", value);
                break;
            case TagFocalPlaneX:
                resolutionX = parseExifNumber(latin.constData());
                summary(text, "Focal plane res X", value);
                break;
            case TagFocalPlaneY:
                resolutionY = parseExifNumber(latin.constData());
                summary(text, "Focal plane res Y", value);
                break;
            case TagFocalPlaneUnit: {
                // The factor is the number of millimetres in one resolution unit. A unit with an
                // unknown name counts as 1 mm and adds nothing to the summary. Names are compared
                // by their beginning, so "Inches" is accepted too.
                unit = 1.0f;
                const char* name = nullptr;
                if (value.startsWith(QLatin1String("Inch"))) {
                    unit = 25.4f;
                    name = "inch";
                } else if (value.startsWith(QLatin1String("cm"))) {
                    unit = 10.0f;
                    name = "cm";
                } else if (value.startsWith(QLatin1String("um"))) {
                    unit = 0.001f;
                    name = "\xC2\xB5m";
                }
                if (name)
                    text += label("Focal plan res. unit") + QLatin1Char(' ')
                        + QCoreApplication::translate("ImageDef", name) + QLatin1Char(';');
                break;
            }
            case TagFocal35:
                focal35 = leadingDouble(value);
                summary(text, "35mm f.length", value);
                break;
            default:
                // Maker-note entries are picked by name, since the numbers of such tags differ
                // between manufacturers. Any name beginning with LensID counts, and the last one
                // in the list wins.
                if (entry.flag == zpic::ExifListMakerNote) {
                    const QString name = QString::fromUtf8(entry.name.c_str());
                    if (name.startsWith(QLatin1String("LensID"))) {
                        info.lensId = value.trimmed();
                    } else if (name == QLatin1String("ZenithEs")) {
                        QString rest = value;
                        QTextStream stream(&rest, QIODevice::ReadOnly);
                        double a = 0.0;
                        double b = 0.0;
                        // The first number goes to zenithEsB and the second to zenithEsA. A number
                        // that cannot be read is stored as 0.
                        stream >> a >> b;
                        info.zenithEsA = b;
                        info.zenithEsB = a;
                    }
                }
                break;
            }
            // The small numbers below are GPS tags only in the GPS directory; without this test,
            // entries of other directories with the same numbers would be taken for coordinates.
            if (entry.flag != zpic::ExifListGps)
                continue;
            switch (entry.tag) {
            case 1: info.gpsLatitudeRef = value; break;
            case 2: info.gpsLatitude = gpsDegrees(value); break;
            case 3: info.gpsLongitudeRef = value; break;
            case 4: info.gpsLongitude = gpsDegrees(value); break;
            // Remembered as a flag, because the altitude itself may come before or after it in the
            // list.
            case 5: altitudeBelow = leadingInt(value) == 1; break;
            case 6: {
                hasAltitude = true;
                const double number = gpsNumber(value);
                // An unreadable altitude becomes 0, so that the sign step after the loop does not
                // negate the unknownGps marker into a number that looks real.
                altitude = number == PictureInfo::unknownGps ? 0.0 : number;
                break;
            }
            case 16: info.gpsImgDirectionRef = value; break;
            case 17: info.gpsImgDirection = gpsNumber(value); break;
            default: break;
            }
        }
        // Reference 1 and an altitude of 35.4 give -35.4. Without an altitude entry the stored
        // value is left alone.
        if (hasAltitude)
            info.gpsAltitude = altitudeBelow ? -altitude : altitude;

        // Without an exposure time, the APEX shutter value Tv gives t = 2^-Tv.
        if (shutter != 0.0f && info.speed == 0.0)
            info.speed = std::pow(2.0, -double(shutter));

        if (focal35 != 0.0) {
            record.hasExifValues = true;
            info.focal35mm = focal35;
            if (focal != 0.0) {
                // A 35 mm value of 75 with a real focal length of 50 gives a crop factor of 1.5.
                info.cropFactor = focal35 / focal;
            } else {
                // No real focal length to divide by: the camera's crop factor, else none.
                const float c = cameraDatabase().cropFactor(info.maker, info.model);
                info.cropFactor = c > 0.0f ? double(c) : 1.0;
            }
        } else if (focal == 0.0) {
            info.focal35mm = 50.0;
            info.cropFactor = 1.0;
            record.hasExifValues = false;
        } else {
            record.hasExifValues = true;
            // The database is asked before the sensor size is computed, so a listed camera does
            // not depend on the focal plane entries.
            const float c = cameraDatabase().cropFactor(info.maker, info.model);
            if (c > 0.0f) {
                info.cropFactor = double(c);
                info.focal35mm = focal * double(c);
            } else if (unit != 0.0f && resolutionX != 0.0f && resolutionY != 0.0f && pixelWidth != 0.0f
                       && pixelHeight != 0.0f) {
                // Pixels divided by pixels per unit, times millimetres per unit, is the sensor
                // side in mm. With cm as unit (10), 6000 x 4000 pixels at 2500 per cm give 24 x 16
                // mm, a diagonal of 28.84 and a crop factor of 1.5, so 50 mm becomes 75 mm.
                const float w = unit * pixelWidth / resolutionX;
                const float h = unit * pixelHeight / resolutionY;
                info.cropFactor = 43.266615305567875 / double(std::sqrt(w * w + h * h));
                info.focal35mm = focal * info.cropFactor;
            } else {
                // The crop factor is unknown, so the real focal length is passed on unscaled and
                // the record is marked as having no EXIF values.
                info.cropFactor = 1.0;
                info.focal35mm = focal;
                record.hasExifValues = false;
            }
        }
        // Natural logarithm of aperture squared over time: 8 and 0.004 s give ln(16000), about
        // 9.68. Both must be known, as a zero would mean dividing by zero or the logarithm of
        // zero.
        if (info.speed != 0.0 && info.aperture != 0.0)
            info.exposureValue = std::log(info.aperture * info.aperture / info.speed);
        if (info.dateTime == -1)
            info.dateTime = 0;

        if (chain) {
            // The user comment and the maker block are read from the raw bytes, because their
            // layout depends on byte positions and zero bytes that a text would not preserve.
            for (const zpic::ExifEntry* e = chain->first; e; e = e->next) {
                if (e->tag == TagUserComment)
                    readUserComment(info, entryData(*e));
                else if ((e->tag == TagMakerBlock && e->directory == makerNoteDirectory)
                         || (e->tag == TagMakerNote && e->directory == zpic::ExifDirPhoto))
                    readMakerBlock(info, entryData(*e));
            }
        }
    }
    // The software name is kept just for pictures with a rig block. This runs for a null list too.
    if (info.rigBlockVersion == 0)
        info.software.clear();
}

QString exifTagDescription(int tag)
{
    // Tag 0 is not in the table, so the answer is the same as below, without building the map.
    if (tag == 0)
        return QStringLiteral("NA");
    static const std::pair<int, const char*> table[] = {
        {0x00FE, "New subfile type"}, {0x0100, "Image width"}, {0x0101, "Image height"},
        {0x0102, "Bits per sample"}, {0x0103, "Compression scheme"}, {0x0106, "Pixel composition"},
        {0x010A, "Fill order"}, {0x010D, "Document name"}, {0x010E, "Image title"},
        {0x010F, "Manufacturer of image input equipment"}, {0x0110, "Model of image input equipment"},
        {0x0111, "Image data location"}, {0x0112, "Orientation of image"}, {0x0115, "Number of components"},
        {0x0116, "Number of rows per strip"}, {0x0117, "Bytes per compressed strip"},
        {0x011A, "Image resolution in width direction"}, {0x011B, "Image resolution in height direction"},
        {0x011C, "Image data arrangement"}, {0x0128, "Unit of X and Y resolution"}, {0x012D, "Transfer function"},
        {0x0131, "Software used"}, {0x0132, "File change date and time"}, {0x013B, "Person who created the image"},
        {0x013E, "White point chromaticity"}, {0x013F, "Chromaticities of primaries"}, {0x014A, "Sub IFDs"},
        {0x0156, "Transfer range"}, {0x0200, "JPEG process"}, {0x0201, "Offset to JPEG SOI"},
        {0x0202, "Bytes of JPEG data"}, {0x0211, "Color space transformation matrix coefficients"},
        {0x0212, "Subsampling ratio of Y to C"}, {0x0213, "Y and C positioning"},
        {0x0214, "Pair of black and white reference values"}, {0x02BC, "XMP packet"},
        {0x828D, "CFA repeat pattern dimensions"}, {0x828E, "CFA pattern"}, {0x828F, "Battery level"},
        {0x8298, "Copyright holder"}, {0x829A, "Exposure time"}, {0x829D, "F number"}, {0x83BB, "IPTC/NAA data"},
        {0x8649, "Image resources block"}, {0x8769, "Exif IFD Pointer"}, {0x8773, "ICC profile"},
        {0x8822, "Exposure program"}, {0x8824, "Spectral sensitivity"}, {0x8825, "GPSInfo IFD Pointer"},
        {0x8827, "ISO speed rating"}, {0x8828, "Optoelectric conversion factor"}, {0x9000, "Exif version"},
        {0x9003, "Date and time original image was generated"}, {0x9004, "Date and time image was made digital data"},
        {0x9101, "Meaning of each component"}, {0x9102, "Image compression mode"}, {0x9201, "Shutter speed"},
        {0x9202, "Aperture"}, {0x9203, "Brightness"}, {0x9204, "Exposure bias"}, {0x9205, "Maximum lens aperture"},
        {0x9206, "Subject distance"}, {0x9207, "Metering mode"}, {0x9208, "Light source"}, {0x9209, "Flash"},
        {0x920A, "Lens focal length"}, {0x9214, "Subject area"}, {0x9216, "TIFF/EP standard ID"},
        {0x927C, "Manufacturer notes"}, {0x9286, "User comments"}, {0x9290, "DateTime subseconds"},
        {0x9291, "DateTimeOriginal subseconds"}, {0x9292, "DateTimeDigitized subseconds"},
        {0xA000, "Supported Flashpix version"}, {0xA001, "Color space information"}, {0xA002, "Valid image width"},
        {0xA003, "Valid image height"}, {0xA004, "Related audio file"}, {0xA005, "Interoperability IFD Pointer"},
        {0xA20B, "Flash energy"}, {0xA20C, "Spatial frequency response"}, {0xA20E, "Focal plane X resolution"},
        {0xA20F, "Focal plane Y resolution"}, {0xA210, "Focal plane resolution unit"}, {0xA214, "Subject location"},
        {0xA215, "Exposure index"}, {0xA217, "Sensing method"}, {0xA300, "File source"}, {0xA301, "Scene type"},
        {0xA302, "CFA pattern"}, {0xA401, "Custom image processing"}, {0xA402, "Exposure mode"},
        {0xA403, "White balance"}, {0xA404, "Digital zoom ratio"}, {0xA405, "Focal length in 35 mm film"},
        {0xA406, "Scene capture type"}, {0xA407, "Gain control"}, {0xA408, "Contrast"}, {0xA409, "Saturation"},
        {0xA40A, "Sharpness"}, {0xA40B, "Device settings description"}, {0xA40C, "Subject distance range"},
        {0xA420, "Unique image ID"},
    };
    // Built anew on each call, as the operation is rare.
    QMap<int, QString> map;
    for (const auto& entry : table)
        map.insert(entry.first, QString::fromLatin1(entry.second));
    // The default covers tags that are not in the table, so callers get a printable text in each
    // case.
    return map.value(tag, QStringLiteral("NA"));
}

// ---- process-wide databases and warnings --------------------------------------------------------

namespace {

std::mutex& warningsMutex()
{
    // A local static is created on first use, and C++ guarantees that this happens once even when
    // several threads arrive together. It is also ready for code that runs during program start.
    static std::mutex mutex;
    return mutex;
}

QString& warningsText()
{
    // Shared by all threads: hold warningsMutex for as long as the returned reference is in use,
    // as the three functions below do.
    static QString text;
    return text;
}

} // namespace

CameraProperties& ImageDef::cameraDatabase()
{
    // Built by the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static CameraProperties database;
    return database;
}

LensIDProperties& ImageDef::lensDatabase()
{
    static LensIDProperties database;
    return database;
}

int ImageDef::lensTypeOf(const QString& maker, const QString& lensId)
{
    // Loads the lens database if this is the first use of it.
    return lensDatabase().lensType(maker, lensId);
}

QString ImageDef::pictureWarnings()
{
    std::lock_guard<std::mutex> guard(warningsMutex());
    // Returns a copy made while the lock is held, so the caller can read it while other threads
    // append.
    return warningsText();
}

void ImageDef::appendPictureWarning(const QString& line)
{
    std::lock_guard<std::mutex> guard(warningsMutex());
    // No line break is added, so the caller has to put it into line.
    warningsText() += line;
}

void ImageDef::clearPictureWarnings()
{
    std::lock_guard<std::mutex> guard(warningsMutex());
    warningsText().clear();
}
