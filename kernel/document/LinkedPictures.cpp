#include "document/LinkedPictures.h"

QBitArray addLinkedPictures(const QBitArray& in, const SpinLockedHash<int>& counts, int pictureCount)
{
    QBitArray out = in;
    if (out.size() < pictureCount)
        out.resize(pictureCount);
    const int members = std::min(in.size(), pictureCount);
    for (int j = 0; j < members; ++j) {
        if (!in.testBit(j))
            continue;
        for (int k = 0; k < pictureCount; ++k)
            if (counts.value(j, k) != 0 || counts.value(k, j) != 0)
                out.setBit(k);
    }
    return out;
}
