#pragma once
// Image sequences: a numbered series of picture files standing as a video, described by a
// small XML text (a ".zvi" file, or the text itself in place of a file name). Each "frames"
// child of the root gives one range of picture numbers with a printf-style file-name pattern;
// "framerate" and "useThumbnails" hold for the whole sequence (the last element wins).

#include <QList>
#include <QString>

struct ImageSequenceRange
{
    QString pattern;   // one integer conversion, e.g. img_%05d.jpg
    qint32 start = 0;  // first picture number
    qint32 end = 0;    // last picture number, inclusive
    qint32 shift = 0;  // added to the numbers of a range whose numbering restarted

    bool contains(qint32 number) const
    {
        const qint64 n = qint64(number) - shift;
        return start <= n && n <= end;
    }
    // The pattern formatted with number; empty when the pattern names no file (a conversion
    // other than one integer one).
    QString fileName(qint32 number) const;
    bool hasValidPattern() const;
    QString fileNameForFrame(qint32 number) const { return fileName(number - shift); }
    bool operator==(const ImageSequenceRange& o) const
    {
        return start == o.start && end == o.end && pattern == o.pattern;
    }
};

// Reads a description: from the file when the name ends in ".zvi" (patterns made absolute
// against its folder), else from the text itself. False without a root element, without a
// "frames" child or with a pattern that names no file. A description file that exists and is
// refused (it cannot be opened, is empty or not XML, has no "frames" element, a pattern that
// names no file, ranges beyond the frame axis) has its path and reason written once to the
// standard error and the log (zxml::logRefusedFile); so has a text refused before a tree is
// built from it (nested too deep, a character XML cannot carry).
// Ranges come sorted by their "index"; a range that does not start above the end of the
// ranges before it is shifted to start right after them (9000-9999 then 1-500: the second
// range stands for 10000-10499).
bool readImageSequenceDescription(const QString& nameOrText, double& frameRate, bool& useThumbnails,
                                  QList<ImageSequenceRange>& ranges);

// True when the name ends in ".zvi" (any letter case): the name of a description file, which
// is read as a description and as nothing else.
bool isImageSequenceFileName(const QString& name);

// True when the name or text reads as a description.
bool isImageSequenceFile(const QString& name);

// The first range's first picture (no shift applied); empty when the description cannot be
// read or has no range.
QString firstSequenceImagePath(const QString& name);

// The first range that contains number; the empty range for a negative number or when none
// does.
ImageSequenceRange findImageSequenceRange(const QList<ImageSequenceRange>& ranges, qint32 number);
