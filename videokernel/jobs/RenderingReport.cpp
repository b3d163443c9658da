/*
 * Turns the profiler's scope times into the text of the render summary. The decoding, rendering
 * and encoding shares are worked out first, all against end - begin, and the text is then gathered
 * as a list of lines and joined at the end. The short share lines depend on gpuEnabled, while the
 * per-thread and per-stage blocks depend on detailed_log alone. Decoding and rendering are kept as
 * fractions and multiplied by 100 when printed; encoding is already a percentage.
 */
#include "jobs/RenderingReport.h"

#include "VideoKernelSettings.h"
#include "ZChronometer.h"
#include "ZProfiler.h"
#include "ZSystemInfo.h"

#include <QStringList>

#include <algorithm>

namespace {

double elapsed(const char* name, int entry)
{
    return double(ZProfiler::scopeElapsed(QString::fromLatin1(name), entry));
}

// The precision counts significant digits, not decimals: at 2, 45.678 gives 46 and 4.5678 gives
// 4.6.
QString number(double value, int precision)
{
    return QString::number(value, 'g', precision);
}

} // namespace

QString scopePercentText(const QString& name, qint64 begin, qint64 end, int entry)
{
    // Needs end to be later than begin, as their difference is the divisor. A scope of 250 ms in a
    // range of 1000 ms gives 25, padded on the left to five characters.
    const double share = double(float(double(ZProfiler::scopeElapsed(name, entry)) * 100.0 / double(end - begin)));
    return QStringLiteral("%1 %").arg(share, 5, 'g', 2);
}

QString renderingReportText(int frames, qint64 begin, qint64 end, const VideoKernelSettings& settings)
{
    const double total = double(end - begin);
    // The threads of the Read scope stand for all decoding threads: the same index is used for
    // Update and Finish. With none, the loops below don't run, so nothing is divided by zero.
    const int n = ZProfiler::scopeThreadCount(QStringLiteral("Read"));
    double decoding = 0.0;
    // Averages over the threads: two threads busy for 600 and 400 ms of 1000 add 0.3 and 0.2, a
    // share of 0.5.
    for (int i = 0; i < n; ++i)
        decoding += (elapsed("Read", i) + elapsed("Update", i) + elapsed("Finish", i)) / total / n;
    // Time spent in Wait tex is taken off the busy time, and the result is held at 0 when the wait
    // outweighs the rest. YUV 300, Wait tex 100, Render 200 and Push 50 in 1000 ms give 0.45.
    const double rendering =
        std::max(elapsed("YUV", 0) - elapsed("Wait tex", 0) + elapsed("Render", 0) + elapsed("Push", 0), 0.0) / total;
    const double encoding = (elapsed("Grab", 0) + elapsed("Save", 0) + elapsed("Encode", 0)) / total * 100.0;

    QStringList lines;
    lines << QStringLiteral("Settings :") << QStringLiteral("  ") + ZSystemInfo::processorText().trimmed();
    if (settings.gpuEnabled)
        lines << (settings.gpuMode != 0 ? QStringLiteral("  Synchronous") : QStringLiteral("  Asynchronous"));
    if (settings.detailed_log) {
        // A setting of 0 is reported as one thread.
        lines << QStringLiteral("  %1 decoding threads").arg(settings.DecodingThreads == 0 ? 1 : settings.DecodingThreads);
        lines << (settings.OnePboPerThread ? QStringLiteral("  One pbo per thread") : QStringLiteral("  One pbo per decoder"));
        if (settings.ForceAsyncEncoder)
            lines << QStringLiteral("  Force Async encoder");
        lines << (settings.ReadInEncodeThread ? QStringLiteral("  Read in encoder thread")
                                              : QStringLiteral("  Read in renderer thread"));
        lines << (settings.SkipFrame ? QStringLiteral("  Skip frame optim") : QStringLiteral("  No skip frame optim"));
    }
    lines << QString() << QStringLiteral("Statistics :");
    lines << QStringLiteral("  Total time : ") + ZChronometer::durationText(end - begin);
    lines << QStringLiteral("  FPS        : ") + number(frames / ZChronometer::convert(ZChronometer::Seconds, end - begin), 4);
    if (settings.gpuEnabled) {
        lines << QStringLiteral("  Decoding   : ") + number(decoding * 100.0, 2) + QStringLiteral(" %");
        lines << QStringLiteral("  Rendering  : ") + number(rendering * 100.0, 2) + QStringLiteral(" %");
        lines << QStringLiteral("  Encoding   : ") + number(encoding, 2) + QStringLiteral(" %");
    }
    lines << QString();
    if (settings.detailed_log) {
        // The text and the percentage can come from different entries: decoding lines pass the
        // thread's index for both, the later stages pass -1 for the text and 0 for the percentage.
        const auto stageLine = [&](const QString& label, const char* scope, int textEntry, int percentEntry) {
            const QString name = QString::fromLatin1(scope);
            return label + ZProfiler::scopeText(name, textEntry) + QStringLiteral(" - ")
                   + scopePercentText(name, begin, end, percentEntry);
        };
        lines << QString() << QString();
        for (int i = 0; i < n; ++i) {
            lines << QStringLiteral("Decoding : %1").arg(i) << QStringLiteral("------------");
            lines << stageLine(QStringLiteral("  Read   : "), "Read", i, i);
            lines << stageLine(QStringLiteral("  Update : "), "Update", i, i);
            lines << stageLine(QStringLiteral("  Finish : "), "Finish", i, i);
            // This thread's own share, not divided by n as the average in the summary is.
            lines << QStringLiteral("  Effective: ")
                         + number((elapsed("Read", i) + elapsed("Update", i) + elapsed("Finish", i)) * 100.0 / total, 2)
                         + QStringLiteral(" %");
        }
        lines << QString() << QStringLiteral("Rendering :") << QStringLiteral("----------");
        // Wait is listed for information only; it has no part in the Effective figure below.
        lines << stageLine(QStringLiteral("  Wait    : "), "Wait", -1, 0);
        lines << stageLine(QStringLiteral("  Wait tex: "), "Wait tex", -1, 0);
        lines << stageLine(QStringLiteral("  YUV     : "), "YUV", -1, 0);
        lines << stageLine(QStringLiteral("  Render  : "), "Render", -1, 0);
        lines << stageLine(QStringLiteral("  Push    : "), "Push", -1, 0);
        lines << QStringLiteral("  Effective: ") + number(rendering * 100.0, 2) + QStringLiteral(" %");
        lines << QString() << QStringLiteral("Encoding :") << QStringLiteral("----------");
        // Pop, too, is shown but left out of the encoding share.
        lines << stageLine(QStringLiteral("  Pop    : "), "Pop", -1, 0);
        lines << stageLine(QStringLiteral("  Grab   : "), "Grab", -1, 0);
        lines << stageLine(QStringLiteral("  Save   : "), "Save", -1, 0);
        lines << stageLine(QStringLiteral("  Encode : "), "Encode", -1, 0);
        lines << QStringLiteral("  Effective: ") + number(encoding, 2) + QStringLiteral(" %");
    }
    QString text;
    for (const QString& line : lines)
        text += line + QLatin1Char('\n');
    return text;
}
