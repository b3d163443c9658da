#pragma once
// Bilinear reads of a cached picture at normalised, corner-aligned points: (x, y) in [0, 1]
// stands for the pixel position ((width - 1) x, (height - 1) y).
//
// One record serves every thread of a pass; each thread reads the source lines through its own
// Rows, which keeps the last two lines locked between samples.

#include "cached/ZImageCached.h"
#include "cached/ZImageCachedLine.h"
#include "ZImageErrors.h"

#include <algorithm>
#include <cstdint>
#include <vector>

struct BilinearSampler
{
    ZImageCached* image = nullptr;
    int width = 0;
    int height = 0;
    // Samples per source pixel: 4 RGBA, 3 RGB, 1 grey.
    int channels = 0;
    // 1/255, 1/65535 or 1 for 8-bit, 16-bit and float sources.
    float norm = 1.f;
    // The source continues across its left and right edges.
    bool wrap = false;

    // The source lines a run of samples reads, each locked once for as long as the run stays
    // on it: the samples along one destination row mostly read the same two source lines, and
    // locking a line for every sample makes the threads fight over the lines' lock counts. One
    // per thread; the locks are given back by release() or the destructor (also when the work
    // fails).
    class Rows
    {
    public:
        explicit Rows(ZImageCached& image) : m_image(&image) {}
        ~Rows() { release(); }
        Rows(const Rows&) = delete;
        Rows& operator=(const Rows&) = delete;

        // Source line y, locked for reading; the least recently asked of the two held lines
        // is given back to make room. A picture without blocks raises "Invalid Bitmap".
        const uint8_t* line(int y)
        {
            if (m_y[0] == y && m_data[0]) {
                m_older = 1;
                return m_data[0];
            }
            if (m_y[1] == y && m_data[1]) {
                m_older = 0;
                return m_data[1];
            }
            const int slot = m_older;
            drop(slot);
            m_data[slot] = m_image->LockLine(y, false);
            if (!m_data[slot])
                zimg::fail(zimg::invalidBitmap(), "BilinearSampler", __LINE__);
            m_y[slot] = y;
            m_older = 1 - slot;
            return m_data[slot];
        }
        void release()
        {
            drop(0);
            drop(1);
        }

    private:
        void drop(int slot)
        {
            if (m_data[slot]) {
                m_data[slot] = nullptr;
                m_image->UnlockLine(m_y[slot]);
            }
            m_y[slot] = -1;
        }

        ZImageCached* m_image;
        int m_y[2] = {-1, -1};
        const uint8_t* m_data[2] = {nullptr, nullptr};
        int m_older = 0;
    };

    // Fills buffer[0 .. channels - 1] with the source at (x, y), both in [0, 1] (the caller
    // checks), times norm. S is the source's sample type. The lines are read through rows,
    // which keeps them locked for the next samples.
    template <class S>
    void sample(Rows& rows, float* buffer, double x, double y) const
    {
        const double fx = double(width - 1) * x;
        int ix = int(fx);
        const double dx = fx - ix;
        const double fy = double(height - 1) * y;
        int iy = int(fy);
        const double dy = fy - iy;
        if (ix == width)
            ix = wrap ? 0 : width - 1;
        if (iy == height)
            iy = height - 1;
        int ix1 = ix + 1;
        if (ix1 == width)
            ix1 = wrap ? 0 : width - 1;
        int iy1 = iy + 1;
        if (iy1 == height)
            iy1 = height - 1;

        const S* r0 = reinterpret_cast<const S*>(rows.line(iy));
        const S* r1 = reinterpret_cast<const S*>(rows.line(iy1));
        const S* p00 = r0 + std::size_t(ix) * channels;
        const S* p10 = r0 + std::size_t(ix1) * channels;
        const S* p01 = r1 + std::size_t(ix) * channels;
        const S* p11 = r1 + std::size_t(ix1) * channels;
        const double n = norm;
        for (int c = 0; c < channels; ++c) {
            const double upper = double(p00[c]) * (1 - dx) + double(p10[c]) * dx;
            const double lower = double(p01[c]) * (1 - dx) + double(p11[c]) * dx;
            buffer[c] = float(n * (upper * (1 - dy) + lower * dy));
        }
    }

    // The source lines first .. first + count - 1, all locked for reading at once (the lines a
    // batch of destination rows reaches), read without further locks. A line holds its whole
    // block of the pool, whose lines lie one stride apart: one line is locked per block (the
    // threads of a pass then share few counters) and the others are found from it. One per
    // thread; unlock() or the destructor gives them back (also when the work fails).
    class LineTable
    {
    public:
        explicit LineTable(ZImageCached& image) : m_image(&image) {}
        ~LineTable() { unlock(); }
        LineTable(const LineTable&) = delete;
        LineTable& operator=(const LineTable&) = delete;

        void lock(int first, int count)
        {
            unlock();
            m_lines.resize(std::size_t(count));
            m_first = first;
            const int perBlock = std::max(1, int(m_image->linesPerBlock));
            const std::size_t stride = std::size_t(m_image->stride);
            m_locked.reserve(std::size_t(count / perBlock + 2));
            const uint8_t* base = nullptr;
            int baseLine = 0;
            for (int i = 0; i < count; ++i) {
                const int y = first + i;
                if (!base || y / perBlock != baseLine / perBlock) {
                    base = m_image->LockLine(y, false);
                    if (!base)
                        zimg::fail(zimg::invalidBitmap(), "BilinearSampler", __LINE__);
                    baseLine = y;
                    m_locked.push_back(y);
                }
                m_lines[std::size_t(i)] = base + std::size_t(y - baseLine) * stride;
            }
        }
        void unlock()
        {
            for (const int y : m_locked)
                m_image->UnlockLine(y);
            m_locked.clear();
        }
        const uint8_t* line(int y) const { return m_lines[std::size_t(y - m_first)]; }
        // The locked lines, the first being line first().
        const uint8_t* const* lines() const { return m_lines.data(); }
        int first() const { return m_first; }

    private:
        ZImageCached* m_image;
        std::vector<const uint8_t*> m_lines;
        std::vector<int> m_locked; // one line of each locked block
        int m_first = 0;
    };

    // The same for a source of CH channels known when compiling, reading its lines through
    // Rows or a LineTable (the arithmetic is the same, so all give the same values).
    // Where a normalised point falls: the four taps' columns and lines and the weights. The
    // position is computed in double (a float cannot place a point of a wide picture to a
    // 1/32 pixel), the weights are single precision.
    struct Taps
    {
        int ix;
        int ix1;
        int iy;
        int iy1;
        float dx;
        float dy;
    };
    static Taps taps(double x, double y, int width, int height, bool wrap)
    {
        Taps p;
        const double fx = double(width - 1) * x;
        p.ix = int(fx);
        p.dx = float(fx - p.ix);
        const double fy = double(height - 1) * y;
        p.iy = int(fy);
        p.dy = float(fy - p.iy);
        if (p.ix == width)
            p.ix = wrap ? 0 : width - 1;
        if (p.iy == height)
            p.iy = height - 1;
        p.ix1 = p.ix + 1;
        if (p.ix1 == width)
            p.ix1 = wrap ? 0 : width - 1;
        p.iy1 = p.iy + 1;
        if (p.iy1 == height)
            p.iy1 = height - 1;
        return p;
    }
    // The bilinear sum of CH samples of type S from lines r0 (upper) and r1 (lower), times norm.
    template <class S, int CH>
    static void interpolate(const S* r0, const S* r1, const Taps& p, float norm, float* buffer)
    {
        const S* p00 = r0 + std::size_t(p.ix) * CH;
        const S* p10 = r0 + std::size_t(p.ix1) * CH;
        const S* p01 = r1 + std::size_t(p.ix) * CH;
        const S* p11 = r1 + std::size_t(p.ix1) * CH;
        for (int c = 0; c < CH; ++c) {
            const float a = float(p00[c]);
            const float b = float(p01[c]);
            const float upper = a + (float(p10[c]) - a) * p.dx;
            const float lower = b + (float(p11[c]) - b) * p.dx;
            buffer[c] = norm * (upper + (lower - upper) * p.dy);
        }
    }

    template <class S, int CH, class Lines>
    void sampleFixed(Lines& rows, float* buffer, double x, double y) const
    {
        const Taps p = taps(x, y, width, height, wrap);
        const S* r0 = reinterpret_cast<const S*>(rows.line(p.iy));
        const S* r1 = reinterpret_cast<const S*>(rows.line(p.iy1));
        interpolate<S, CH>(r0, r1, p, norm, buffer);
    }

    // The same with the two lines locked for this sample alone.
    template <class S>
    void sample(float* buffer, double x, double y) const
    {
        Rows rows(*image);
        sample<S>(rows, buffer, x, y);
    }
};
