#pragma once
// The plain-text summary of a finished render written to the job's log: the settings that
// shaped the GPU pipeline, total time and frame rate, the decoding, rendering and encoding
// shares and, with the detailed log, one block per decoding thread and per pipeline stage. The
// figures are the profiler scopes of the decoder threads, the GPU renderer and the encoder.

#include <QString>
#include <QtGlobal>

struct VideoKernelSettings;

// "%1 %" of the scope's share of end - begin (milliseconds) in thread entry `entry` (-1: all
// threads), width 5, two significant digits.
QString scopePercentText(const QString& name, qint64 begin, qint64 end, int entry);

// The report of `frames` output frames rendered from begin to end (milliseconds since the
// epoch, paused time taken off end); scopes that never ran read as 0.
QString renderingReportText(int frames, qint64 begin, qint64 end, const VideoKernelSettings& settings);
