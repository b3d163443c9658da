#pragma once
// Facts about a video file read without keeping a decoder open.

#include "decode/ChapteredFileName.h"
#include "StartTimeCode.h"
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Start timecode of a recording as the container stores it.
using VideoStartTimeCode = Vexan::MovParserLib::StartTimeCode;

struct VideoFileInfo
{
    quint64 duration = 0;      // ms: frameCount x 1000 / frameRate
    qint64 frameCount = 0;
    qint32 fourCC = 0;         // codec tag of the video stream, little-endian characters
    qint32 width = 0;
    qint32 height = 0;
    double frameRate = 0.0;
    bool isVexanFile = false;  // the file carries the camera maker's marks
    VideoStartTimeCode startTimeCode;
};

class ZVideoDecoderPipeline
{
public:
    // Probes the video stream of the file; every field 0 when the file cannot be read or holds
    // no video stream. index picks the video stream among the file's video streams. A
    // chaptered name gives the first chapter's facts with the frames and duration of all
    // chapters, and zeros when any chapter cannot be read.
    static VideoFileInfo readVideoInfo(const QString& path, int index = 0);
};

