#pragma once
// The OpenImageIO module the picture layer loads, as the picture tests open it themselves (to
// write the formats the layer has no writer for, or to ask its readers directly), and whether
// it is in the process yet.

#include "ZPicOiioBackend.h"

#include <dlfcn.h>

#include <fstream>
#include <string>

namespace zpictest {

// The module's backend, null when the module does not load.
inline zpic::oiio::Backend* oiioModule()
{
    static zpic::oiio::Backend* const backend = []() -> zpic::oiio::Backend* {
        void* handle = ::dlopen(ZPIC_OIIO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        auto entry = handle ? reinterpret_cast<zpic::oiio::EntryPoint>(::dlsym(handle, zpic::oiio::kEntryPointName))
                            : nullptr;
        return entry ? entry() : nullptr;
    }();
    return backend;
}

// Whether OpenImageIO's library is mapped into this process.
inline bool openImageIoMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libOpenImageIO") != std::string::npos)
            return true;
    return false;
}

} // namespace zpictest
