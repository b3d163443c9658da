#include "document/LinkedPictures.h"

#include <algorithm>

std::vector<bool> addLinkedPictures(const std::vector<bool>& in, const SpinLockedHash<int>& counts, int pictureCount)
{
    std::vector<bool> out = in;
    if (out.size() < size_t(std::max(pictureCount, 0)))
        out.resize(size_t(pictureCount), false);
    for (int j = 0; j < int(in.size()) && j < pictureCount; ++j) {
        if (!in[size_t(j)])
            continue;
        for (int k = 0; k < pictureCount; ++k) {
            if (counts.valueCopy(j, k) != 0 || counts.valueCopy(k, j) != 0)
                out[size_t(k)] = true;
        }
    }
    return out;
}
