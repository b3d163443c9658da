// libFuzzer target over the header bounds of picture files (ZPicBounds, and the layer's reading
// of TIFF headers, ZPicTiff): every input is looked at from memory and through a file, which
// must give the same verdict; nothing may read outside the input or take long. Built and run by scripts/fuzz.sh.

#include "ZPicBounds.h"
#include "ZPicTiff.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace zpic::detail;
    const std::string fromMemory = declaredSizeProblem(PictureBytes(data, size));
    static const int fd = ::memfd_create("picture", 0);
    if (fd >= 0 && ::ftruncate(fd, 0) == 0 && ::pwrite(fd, data, size, 0) == ssize_t(size)) {
        const std::string fromFile = declaredSizeProblem(PictureBytes("/proc/self/fd/" + std::to_string(fd)));
        if (fromFile != fromMemory) {
            std::fprintf(stderr, "memory: \"%s\"\nfile:   \"%s\"\n", fromMemory.c_str(), fromFile.c_str());
            __builtin_trap();
        }
    }
    // The header the layer reads, and its refusal, the same from memory and from the file.
    PictureHeader fromMemoryHeader, fromFileHeader;
    HeaderRefusal memoryRefusal, fileRefusal;
    const bool memoryHeader = pictureHeaderOf(PictureBytes(data, size), &fromMemoryHeader, &memoryRefusal);
    if (fd >= 0) {
        const bool fileHeader =
            pictureHeaderOf(PictureBytes("/proc/self/fd/" + std::to_string(fd)), &fromFileHeader, &fileRefusal);
        const PictureHeader &m = fromMemoryHeader, &f = fromFileHeader;
        if (fileHeader != memoryHeader || fileRefusal.reason != memoryRefusal.reason
            || fileRefusal.damaged != memoryRefusal.damaged
            || (fileHeader
                && (f.format != m.format || f.width != m.width || f.height != m.height || f.components != m.components
                    || f.bits != m.bits || f.tiled != m.tiled || f.colour != m.colour
                    || f.resolutionUnit != m.resolutionUnit
                    || std::memcmp(&f.xResolution, &m.xResolution, sizeof f.xResolution) != 0
                    || std::memcmp(&f.yResolution, &m.yResolution, sizeof f.yResolution) != 0)))
            __builtin_trap();
    }
    // A header read is one of a picture: a size and samples.
    if (memoryHeader && (fromMemoryHeader.width == 0 || fromMemoryHeader.height == 0 || fromMemoryHeader.components <= 0))
        __builtin_trap();
    if (size >= 4 && (std::memcmp(data, "II", 2) == 0 || std::memcmp(data, "MM", 2) == 0)) {
        const std::string tiffFromMemory = tiffHeaderProblem(PictureBytes(data, size), 0);
        (void)tiffReaderChanges(PictureBytes(data, size));
        if (fd >= 0) {
            const std::string tiffFromFile = tiffHeaderProblem(PictureBytes("/proc/self/fd/" + std::to_string(fd)), 0);
            if (tiffFromFile != tiffFromMemory) {
                std::fprintf(stderr, "TIFF memory: \"%s\"\nTIFF file:   \"%s\"\n", tiffFromMemory.c_str(),
                             tiffFromFile.c_str());
                __builtin_trap();
            }
        }
    }
    return 0;
}
