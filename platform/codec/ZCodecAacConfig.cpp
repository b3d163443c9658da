#include "ZCodecAacConfig.h"

namespace {

enum Speaker : int {
    kNone = -1,
    kFL = 0,
    kFR = 1,
    kFC = 2,
    kLFE = 3,
    kBL = 4,
    kBR = 5,
    kFLC = 6,
    kFRC = 7,
    kBC = 8,
    kSL = 9,
    kSR = 10,
    kWL = 31,
    kWR = 32,
    kLFE2 = 35,
};

// Most significant bit first over the caller's bytes; a read past the end fails and stays failed.
class Bits
{
public:
    Bits(const uint8_t* data, size_t size) : data(data), bitCount(data ? uint64_t(size) * 8 : 0) {}

    uint32_t read(unsigned n)
    {
        if (failed || n > 32 || bitCount - position < n) {
            failed = true;
            return 0;
        }
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++position)
            v = (v << 1) | ((data[position >> 3] >> (7 - (position & 7))) & 1u);
        return v;
    }
    bool ok() const { return !failed; }
    uint64_t at() const { return position; }
    void alignFrom(uint64_t start)
    {
        const uint64_t used = (position - start) & 7;
        if (used)
            read(unsigned(8 - used));
    }

private:
    const uint8_t* data;
    uint64_t bitCount;
    uint64_t position = 0;
    bool failed = false;
};

uint32_t readObjectType(Bits& b)
{
    const uint32_t type = b.read(5);
    return type == 31 ? 32 + b.read(6) : type;
}

void readSamplingFrequency(Bits& b)
{
    if (b.read(4) == 15)
        b.read(24);
}

// The object types whose configuration is a GASpecificConfig (main, LC, SSR, LTP, scalable,
// TwinVQ and their error-resilient forms, BSAC, LD).
bool hasGaConfig(uint32_t type)
{
    switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 7:
    case 17: case 19: case 20: case 21: case 22: case 23:
        return true;
    default:
        return false;
    }
}

bool channelConfigurationSpeakers(uint32_t configuration, std::vector<int>* out)
{
    switch (configuration) {
    case 1: *out = {kFC}; return true;
    case 2: *out = {kFL, kFR}; return true;
    case 3: *out = {kFC, kFL, kFR}; return true;
    case 4: *out = {kFC, kFL, kFR, kBC}; return true;
    case 5: *out = {kFC, kFL, kFR, kBL, kBR}; return true;
    case 6: *out = {kFC, kFL, kFR, kBL, kBR, kLFE}; return true;
    // Defined with a second front pair, but written and played as 7.1 with side and back pairs.
    case 7: *out = {kFC, kFL, kFR, kSL, kSR, kBL, kBR, kLFE}; return true;
    case 11: *out = {kFC, kFL, kFR, kSL, kSR, kBC, kLFE}; return true;
    case 12: *out = {kFC, kFL, kFR, kSL, kSR, kBL, kBR, kLFE}; return true;
    default: return false; // reserved, or speakers above and below the listener
    }
}

struct Element
{
    bool pair;
};

// The channel elements of a program configuration element and the speakers they stand for. Front
// elements run from the centre outwards: an odd front channel count puts one single on the
// centre, and the pairs are the only pair at the front left and right, or the centre-side pair,
// the front pair and the wide pair in that order. The first side pair goes to the sides. The back
// pairs run from the front of the back to its middle: one goes to the back left and right, two
// (without a side pair) to the sides and the backs; the first back single to the back centre.
// Channels past these have no speaker.
bool pceSpeakers(Bits& b, std::vector<int>* out, bool* standardOrder)
{
    b.read(4); // element instance tag
    b.read(2); // object type
    b.read(4); // sampling frequency index
    const uint32_t front = b.read(4), side = b.read(4), back = b.read(4), lfe = b.read(2);
    b.read(3); // associated data elements
    b.read(4); // coupling channel elements
    if (b.read(1))
        b.read(4); // mono mixdown element
    if (b.read(1))
        b.read(4); // stereo mixdown element
    if (b.read(1))
        b.read(3); // matrix mixdown index and pseudo surround
    auto elements = [&b](uint32_t count) {
        std::vector<Element> list;
        for (uint32_t i = 0; i < count; ++i) {
            const bool pair = b.read(1) != 0;
            b.read(4); // element tag
            list.push_back({pair});
        }
        return list;
    };
    const std::vector<Element> frontElements = elements(front), sideElements = elements(side),
                               backElements = elements(back);
    for (uint32_t i = 0; i < lfe; ++i)
        b.read(4);
    if (!b.ok())
        return false;

    auto pairsOf = [](const std::vector<Element>& list) {
        int n = 0;
        for (const Element& e : list)
            n += e.pair ? 1 : 0;
        return n;
    };
    out->clear();
    // Front.
    const int frontPairs = pairsOf(frontElements);
    const bool frontCentre = (int(frontElements.size()) + frontPairs) % 2 == 1;
    static const int frontPairSpeakers[3][3][2] = {
        {{kFL, kFR}, {kNone, kNone}, {kNone, kNone}},
        {{kFLC, kFRC}, {kFL, kFR}, {kNone, kNone}},
        {{kFLC, kFRC}, {kFL, kFR}, {kWL, kWR}},
    };
    bool centreGiven = false;
    int pair = 0;
    *standardOrder = true;
    for (const Element& e : frontElements) {
        if (!e.pair) {
            // The centre is the first front element. A single further out (FFmpeg's encoder
            // lists it after the front pair) is still read as the centre, but is not in order.
            if (frontCentre && !centreGiven && &e != &frontElements.front())
                *standardOrder = false;
            out->push_back(frontCentre && !centreGiven ? kFC : kNone);
            centreGiven = true;
            continue;
        }
        const bool placed = frontPairs <= 3 && pair < 3;
        out->push_back(placed ? frontPairSpeakers[frontPairs - 1][pair][0] : kNone);
        out->push_back(placed ? frontPairSpeakers[frontPairs - 1][pair][1] : kNone);
        ++pair;
    }
    // Sides.
    const int sidePairs = pairsOf(sideElements);
    pair = 0;
    for (const Element& e : sideElements) {
        if (!e.pair) {
            out->push_back(kNone);
            continue;
        }
        out->push_back(pair == 0 ? kSL : kNone);
        out->push_back(pair == 0 ? kSR : kNone);
        ++pair;
    }
    // Back.
    const int backPairs = pairsOf(backElements);
    const bool backPairsOnSides = sidePairs == 0 && backPairs == 2;
    pair = 0;
    bool backCentreGiven = false;
    for (const Element& e : backElements) {
        if (!e.pair) {
            out->push_back(backCentreGiven ? kNone : kBC);
            backCentreGiven = true;
            continue;
        }
        int left = kNone, right = kNone;
        if (backPairsOnSides) {
            left = pair == 0 ? kSL : kBL;
            right = pair == 0 ? kSR : kBR;
        } else if (pair == 0) {
            left = kBL;
            right = kBR;
        }
        out->push_back(left);
        out->push_back(right);
        ++pair;
    }
    for (uint32_t i = 0; i < lfe; ++i)
        out->push_back(i == 0 ? kLFE : i == 1 ? kLFE2 : kNone);
    return !out->empty();
}

} // namespace

uint64_t AacSpeakers::mask() const
{
    uint64_t m = 0;
    for (int s : speakers) {
        if (s < 0 || s >= 64 || (m & (uint64_t(1) << s)))
            return 0;
        m |= uint64_t(1) << s;
    }
    return m;
}

bool aacConfigSpeakers(const uint8_t* data, size_t size, AacSpeakers* out)
{
    Bits b(data, size);
    uint32_t type = readObjectType(b);
    readSamplingFrequency(b);
    const uint32_t configuration = b.read(4);
    if (type == 5 || type == 29) {
        // Spectral band replication or parametric stereo over an underlying object type.
        readSamplingFrequency(b);
        type = readObjectType(b);
        if (type == 22)
            b.read(4); // extension channel configuration
    }
    if (!b.ok() || !hasGaConfig(type))
        return false;
    b.read(1); // frame length flag
    if (b.read(1))
        b.read(14); // core coder delay
    b.read(1); // extension flag
    AacSpeakers result;
    if (configuration == 0) {
        if (!b.ok() || !pceSpeakers(b, &result.speakers, &result.standardOrder))
            return false;
        result.fromPce = true;
    } else if (!b.ok() || !channelConfigurationSpeakers(configuration, &result.speakers)) {
        return false;
    }
    *out = std::move(result);
    return true;
}

bool aacConfigProgram(const uint8_t* data, size_t size, AacProgram* out)
{
    Bits b(data, size);
    const uint32_t type = readObjectType(b);
    if (b.read(4) == 15) // sampling frequency given as a rate
        return false;
    const uint32_t configuration = b.read(4);
    if (!b.ok() || type != 2 || configuration != 0)
        return false;
    if (b.read(1) || b.read(1) || b.read(1)) // frame length, core coder, extension
        return false;
    AacProgram p;
    p.tag = int(b.read(4));
    p.profile = int(b.read(2));
    p.frequencyIndex = int(b.read(4));
    const uint32_t front = b.read(4), side = b.read(4), back = b.read(4), lfe = b.read(2);
    if (b.read(3) || b.read(4)) // associated data and coupling channel elements
        return false;
    if (b.read(1) || b.read(1) || b.read(1)) // mixdowns
        return false;
    auto elements = [&b](uint32_t count, std::vector<AacProgram::Element>* list) {
        for (uint32_t i = 0; i < count; ++i) {
            AacProgram::Element e;
            e.pair = b.read(1) != 0;
            e.tag = int(b.read(4));
            list->push_back(e);
        }
    };
    elements(front, &p.front);
    elements(side, &p.side);
    elements(back, &p.back);
    for (uint32_t i = 0; i < lfe; ++i)
        p.lfe.push_back(int(b.read(4)));
    b.alignFrom(0);
    const uint32_t comment = b.read(8);
    for (uint32_t i = 0; i < comment; ++i)
        b.read(8);
    if (!b.ok() || b.at() % 8 != 0)
        return false;
    p.tail.assign(data + b.at() / 8, data + size);
    *out = std::move(p);
    return true;
}

namespace {

class BitWriter
{
public:
    void put(unsigned n, uint32_t v)
    {
        for (unsigned i = n; i-- > 0;) {
            if (count % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1u)
                bytes.back() |= uint8_t(0x80u >> (count % 8));
            ++count;
        }
    }
    void align()
    {
        while (count % 8)
            put(1, 0);
    }
    std::vector<uint8_t> bytes;

private:
    uint64_t count = 0;
};

} // namespace

std::vector<uint8_t> aacProgramConfig(const AacProgram& p)
{
    if (p.front.size() > 15 || p.side.size() > 15 || p.back.size() > 15 || p.lfe.size() > 3)
        return {};
    BitWriter w;
    w.put(5, 2); // AAC LC
    w.put(4, uint32_t(p.frequencyIndex));
    w.put(4, 0); // channels in the program configuration element
    w.put(3, 0); // 1024-sample frames, no core coder, no extension
    w.put(4, uint32_t(p.tag));
    w.put(2, uint32_t(p.profile));
    w.put(4, uint32_t(p.frequencyIndex));
    w.put(4, uint32_t(p.front.size()));
    w.put(4, uint32_t(p.side.size()));
    w.put(4, uint32_t(p.back.size()));
    w.put(2, uint32_t(p.lfe.size()));
    w.put(3, 0);
    w.put(4, 0);
    w.put(3, 0);
    for (const std::vector<AacProgram::Element>* list : {&p.front, &p.side, &p.back})
        for (const AacProgram::Element& e : *list) {
            w.put(1, e.pair ? 1 : 0);
            w.put(4, uint32_t(e.tag));
        }
    for (int tag : p.lfe)
        w.put(4, uint32_t(tag));
    w.align();
    w.put(8, 0); // no comment
    std::vector<uint8_t> out = std::move(w.bytes);
    out.insert(out.end(), p.tail.begin(), p.tail.end());
    return out;
}
