#pragma once
// Panorama-wide levels: an input range [hmin, hmax], a black point, white point and gamma per
// colour channel, then a master black point, white point and gamma applied after them.
//
// PrepareLut fills the 1024-entry tables of the base over each channel's black-to-white span;
// the maps level single values for the preview and count them into 257-bin histograms, from
// which autoLevels sets the channel black and white points. All arithmetic is single precision.

#include "ZLut.h"

#include <QtGlobal>

class QDomElement;
class QXmlStreamWriter;

class ColorHistogram : public ZLut
{
public:
    static constexpr int TableSize = 1024;
    static constexpr int BinCount = 257;
    static constexpr int BinArrays = 8;

    ColorHistogram();
    ColorHistogram(const ColorHistogram& other);
    ColorHistogram& operator=(const ColorHistogram& other) { return copyFrom(other); }
    ~ColorHistogram() override = default;

    // Base tables and ranges, every field and all bins.
    virtual ColorHistogram& copyFrom(const ColorHistogram& other);
    void PrepareLut() override;

    // Mode words equal and the twelve user values within 1e-5 of each other.
    bool isEqual(const ColorHistogram& other) const;
    // Bytes held: the base's share plus the bins.
    int dataSize() const { return ZLut::dataSize() + 8224; }

    void setRange(float min, float max);
    // 0 .. 257/256, the range of a float picture's 257 bins.
    void setDefaultRange();
    // An argument of exactly -1 leaves its field unchanged.
    void setLevels(float min, float max, float gamma);
    void setRedLevels(float min, float max, float gamma);
    void setGreenLevels(float min, float max, float gamma);
    void setBlueLevels(float min, float max, float gamma);
    // Channel white (black) points from the picked colour, as fractions of the range.
    void setWhitePoint(float r, float g, float b);
    void setDarkPoint(float r, float g, float b);

    // The levelled value of v through the channel and master stages (not scaled back to the
    // range); v and its channel-stage value are counted into the bins.
    float mapRed(float v) { return map(0, v); }
    float mapGreen(float v) { return map(1, v); }
    float mapBlue(float v) { return map(2, v); }
    void clearBins();
    // Channel black and white points from bin arrays 0 to 2, each channel on its own or all
    // three from their sum; the clip fractions of the total are let through at either end.
    void autoLevels(bool perChannel, float highClip, float lowClip);

    // The fourteen reals as attributes of the element open in the stream (%g form).
    void writeXml(QXmlStreamWriter& xml) const;
    // Reads them back through setRange and the level setters; missing attributes keep the
    // current values.
    void readXml(const QDomElement& element);

    // Kept with the object and compared by isEqual; nothing interprets it.
    qint32 mode = 0;
    // Kept with the object; nothing reads them.
    bool flagA = false;
    bool flagB = true;

    float hmin = 1e-10f;
    float hmax = 1.0f;
    float range = 1.0f;   // hmax - hmin
    float husermin = 0.0f, husermax = 1.0f, hgamma = 1.0f;
    float rusermin = 0.0f, rusermax = 1.0f, rgamma = 1.0f;
    float gusermin = 0.0f, gusermax = 1.0f, ggamma = 1.0f;
    float busermin = 0.0f, busermax = 1.0f, bgamma = 1.0f;

    // 0..2: red, green, blue inputs of the maps; 3: channel-stage values of all three maps;
    // 4..7: carried along, never counted into.
    quint32 bins[BinArrays][BinCount];

private:
    float map(int channel, float v);
    void channelLevels(int channel, float*& min, float*& max, float*& gamma);
    float channelStage(float x, float lo, float hi, float gamma) const;
    float masterStage(float y) const;
    void countInto(int array, float v);
};
