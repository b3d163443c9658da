// The OpenImageIO readers and writers of the picture layer, loaded by ZPicFiles.cpp when a
// picture first needs them (see ZPicOiioBackend.h).

#include "ZPicFiles.h"
#include "ZPicOiioBackend.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <exception>
#include <string>

namespace zpic::oiio {
namespace {

// The library's text of this thread's last failed call (Backend::takeError).
thread_local std::string t_error;

// Keeps what the library said of a failure (its error text, geterror) as one line: its lines
// joined by "; ", blanks around them dropped.
void remember(const std::string& text)
{
    std::string line;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::size_t first = text.find_first_not_of(" \t\r", start);
        if (first != std::string::npos && first < end) {
            const std::size_t last = text.find_last_not_of(" \t\r", end - 1);
            if (!line.empty())
                line += "; ";
            line += text.substr(first, last - first + 1);
        }
        start = end + 1;
    }
    t_error = line;
}

// The callers name the file themselves: a reader's text quoting its path after the message, as
// ` ("<path>")`, loses that part, and the path within the message (quoted or not) becomes "the
// file".
void forgetPath(const std::string& path)
{
    if (path.empty())
        return;
    const auto replaceAll = [](const std::string& what, const std::string& by) {
        for (std::size_t at = t_error.find(what); at != std::string::npos; at = t_error.find(what, at + by.size()))
            t_error.replace(at, what.size(), by);
    };
    replaceAll(" (\"" + path + "\")", "");
    replaceAll("\"" + path + "\"", "the file");
    replaceAll(path, "the file");
}

// The threads of this process (its entries in /proc/self/task); 0 when they cannot be counted.
std::size_t threadCount()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(tasks))
        count += entry->d_name[0] != '.';
    ::closedir(tasks);
    return count;
}

// Runs one call into OpenImageIO. Its readers throw on some damaged files (std::length_error,
// std::out_of_range, the exceptions of the libraries behind them): every exception but running
// out of memory, which the callers report as such, ends the call as a refusal (`failed`), its
// text kept as the library's word on the failure.
template <class Call, class Result>
Result guarded(Call&& call, Result failed)
{
    t_error.clear();
    try {
        return call();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        remember(e.what());
        if (t_error.empty())
            t_error = "the reader ended with an exception";
        return failed;
    } catch (...) {
        t_error = "the reader ended with an exception";
        return failed;
    }
}

OIIO::TypeDesc typeOfBits(int bits)
{
    return bits == 8 ? OIIO::TypeDesc::UINT8 : bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::FLOAT;
}

int bitsOfType(const OIIO::TypeDesc& t)
{
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8: case OIIO::TypeDesc::INT8: return 8;
    case OIIO::TypeDesc::UINT16: case OIIO::TypeDesc::INT16: return 16;
    default: return 32;
    }
}

void configureRaw(OIIO::ImageSpec& config, const RawOptions& raw)
{
    config.attribute("raw:use_camera_wb", int(raw.useCameraWhiteBalance));
    config.attribute("raw:auto_bright", int(raw.autoBrightness));
    config.attribute("raw:half_size", int(raw.halfSize));
    config.attribute("raw:HighlightMode", int(raw.highlightMode));
    config.attribute("raw:Exposure", raw.exposure);
    const float aber[2] = {raw.aberrationRed, raw.aberrationBlue};
    config.attribute("raw:aber", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 2), aber);
    config.attribute("raw:adjust_maximum_thr", raw.adjustMaximumThreshold);
    if (raw.redScaling != 1.0f || raw.blueScaling != 1.0f) {
        // Explicit multipliers replace the camera's and the automatic balance.
        const float mul[4] = {raw.redScaling, 1.0f, raw.blueScaling, 1.0f};
        config.attribute("raw:user_mul", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 4), mul);
    }
}

// The bytes of a file or of memory as a reader is handed them: with some of them changed.
class ChangedBytes final : public OIIO::Filesystem::IOProxy
{
public:
    ChangedBytes(std::unique_ptr<OIIO::Filesystem::IOProxy> inner, const std::vector<ByteChange>& changes)
        : IOProxy(inner->filename(), Read), m_inner(std::move(inner)), m_changes(changes)
    {
    }
    const char* proxytype() const override { return "changedbytes"; }
    void close() override { m_inner->close(); }
    bool opened() const override { return m_inner->opened(); }
    bool seek(int64_t offset) override
    {
        m_pos = offset;
        return offset >= 0;
    }
    std::size_t read(void* buffer, std::size_t n) override
    {
        const std::size_t got = pread(buffer, n, m_pos);
        m_pos += int64_t(got);
        return got;
    }
    std::size_t pread(void* buffer, std::size_t n, int64_t offset) override
    {
        if (offset < 0)
            return 0;
        const std::size_t got = m_inner->pread(buffer, n, offset);
        const uint64_t begin = uint64_t(offset), end = begin + got;
        for (const ByteChange& c : m_changes) {
            for (std::size_t i = 0; i < c.bytes.size(); ++i) {
                const uint64_t at = c.offset + i;
                if (at >= begin && at < end)
                    static_cast<unsigned char*>(buffer)[at - begin] = c.bytes[i];
            }
        }
        return got;
    }
    std::size_t size() const override { return m_inner->size(); }

private:
    std::unique_ptr<OIIO::Filesystem::IOProxy> m_inner;
    std::vector<ByteChange> m_changes;
};

class OiioInput final : public Input
{
public:
    // The proxy the reader reads through (if any) is declared first so that it outlives the
    // reader using it.
    std::unique_ptr<OIIO::Filesystem::IOProxy> memory;
    std::unique_ptr<OIIO::ImageInput> in;
    InputSpec header;
    std::string path;  // of a file, for the texts of its reader (forgetPath)

    void describe()
    {
        const OIIO::ImageSpec& s = in->spec();
        header.width = s.width;
        header.height = s.height;
        header.depth = s.depth;
        header.nchannels = s.nchannels;
        header.x = s.x;
        header.y = s.y;
        header.z = s.z;
        header.tileWidth = s.tile_width;
        header.tileHeight = s.tile_height;
        header.alphaChannel = s.alpha_channel;
        header.formatBits = bitsOfType(s.format);
        header.xResolution = s.get_float_attribute("XResolution", 0.0f);
        header.yResolution = s.get_float_attribute("YResolution", 0.0f);
        header.resolutionUnit = s.get_string_attribute("ResolutionUnit", "in");
        header.subimageName = s.get_string_attribute("oiio:subimagename");
        header.unassociatedAlpha = s.get_int_attribute("oiio:UnassociatedAlpha", 0);
        header.tiffPhotometric = s.get_int_attribute("tiff:PhotometricInterpretation", -1);
        header.jpegColorSpace = s.get_string_attribute("jpeg:ColorSpace");
    }

    const char* formatName() const override { return in->format_name(); }
    const InputSpec& spec() const override { return header; }
    int currentSubimage() const override { return in->current_subimage(); }

    bool seekSubimage(int index) override
    {
        return guarded(
            [&] {
                if (!in->seek_subimage(index, 0)) {
                    remember(in->geterror());
                    forgetPath(path);
                    return false;
                }
                describe();
                return true;
            },
            false);
    }

    bool readScanlines(int ybegin, int yend, int channels, int bits, void* into) override
    {
        return guarded(
            [&] {
                const OIIO::ImageSpec& s = in->spec();
                const bool ok = in->read_scanlines(in->current_subimage(), in->current_miplevel(), s.y + ybegin,
                                                   s.y + yend, 0, 0, channels, typeOfBits(bits), into)
                                && !failedQuietly();
                if (!ok) {
                    remember(in->geterror());
                    forgetPath(path);
                }
                return ok;
            },
            false);
    }

    bool readTiles(int ybegin, int yend, int channels, int bits, void* into) override
    {
        return guarded(
            [&] {
                const OIIO::ImageSpec& s = in->spec();
                const bool ok = in->read_tiles(in->current_subimage(), in->current_miplevel(), s.x, s.x + s.width,
                                               s.y + ybegin, s.y + yend, s.z, s.z + 1, 0, channels, typeOfBits(bits),
                                               into)
                                && !failedQuietly();
                if (!ok) {
                    remember(in->geterror());
                    forgetPath(path);
                }
                return ok;
            },
            false);
    }

    void close() override
    {
        guarded([&] { return in->close(); }, false);
    }

private:
    // The TIFF reader reports a strip it could not decode and still calls the read done (the
    // rows of that strip left as they were): a read after which it has an error failed.
    bool failedQuietly() const { return std::strcmp(in->format_name(), "tiff") == 0 && in->has_error(); }
};

class OiioOutput final : public Output
{
public:
    std::unique_ptr<OIIO::Filesystem::IOVecOutput> memory;
    std::unique_ptr<OIIO::ImageOutput> out;

    bool writeScanline(int y, int bits, const void* line) override
    {
        return guarded(
            [&] {
                if (out->write_scanline(y, 0, typeOfBits(bits), line))
                    return true;
                remember(out->geterror());
                return false;
            },
            false);
    }

    bool close() override
    {
        return guarded(
            [&] {
                if (out->close())
                    return true;
                remember(out->geterror());
                return false;
            },
            false);
    }
};

class OiioBackend final : public Backend
{
public:
    OiioBackend()
    {
        // Pictures are decoded by the calling thread; the callers run their own threads.
        // OpenImageIO makes its pool of threads on this first setting and lets them all go at
        // once; they end on their own a moment later, each taking the pool's lock on its way out.
        // A process forked meanwhile (the tests run damaged pictures in children) would keep the
        // lock held by a thread it does not have and hang in its first read: the module waits,
        // within a bound, until they have ended.
        const std::size_t before = threadCount();
        OIIO::attribute("threads", 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (before > 0 && threadCount() > before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A file its reader refuses is never handed to every other reader in turn: some of them
        // end the process on what they take for a damaged file of theirs. The picture layer
        // names the reader of every file it opens.
        OIIO::attribute("try_all_readers", 0);
    }

    std::unique_ptr<Input> open(const std::string& path, const char* formatName, const RawOptions* raw) override
    {
        auto input = guarded([&] { return openFile(path, formatName, raw, nullptr); }, std::unique_ptr<Input>());
        if (!input)
            forgetPath(path);
        return input;
    }

    std::unique_ptr<Input> openMemory(const char* ext, const unsigned char* data, std::size_t size) override
    {
        return guarded([&] { return openEncoded(ext, data, size, nullptr); }, std::unique_ptr<Input>());
    }

    std::unique_ptr<Input> openChanged(const std::string& path, const char* formatName, const RawOptions* raw,
                                       const unsigned char* data, std::size_t size,
                                       const std::vector<ByteChange>& changes) override
    {
        if (data)
            return guarded([&] { return openEncoded(formatName, data, size, &changes); }, std::unique_ptr<Input>());
        auto input = guarded([&] { return openFile(path, formatName, raw, &changes); }, std::unique_ptr<Input>());
        if (!input)
            forgetPath(path);
        return input;
    }

    std::unique_ptr<Output> create(const char* formatName, const std::string& path, std::vector<unsigned char>* memory,
                                   const OutputSpec& wanted, OpenResult* result) override
    {
        *result = OpenResult::Failed;
        return guarded([&] { return createOutput(formatName, path, memory, wanted, result); },
                       std::unique_ptr<Output>());
    }

    std::string extensionList() override { return OIIO::get_string_attribute("extension_list"); }

    std::string takeError() override
    {
        std::string text;
        text.swap(t_error);
        return text;
    }

    bool convertSamples(int fromBits, const void* from, int toBits, void* to, std::size_t count) override
    {
        return guarded(
            [&] { return OIIO::convert_pixel_values(typeOfBits(fromBits), from, typeOfBits(toBits), to, int(count)); },
            false);
    }

private:
    static std::unique_ptr<Input> openFile(const std::string& path, const char* formatName, const RawOptions* raw,
                                           const std::vector<ByteChange>* changes)
    {
        auto input = std::make_unique<OiioInput>();
        input->path = path;
        OIIO::ImageSpec config;
        if (raw) {
            configureRaw(config, *raw);
            config.attribute("oiio:UnassociatedAlpha", 1);
        }
        // Created by its format name, the reader is made without opening anything.
        input->in = OIIO::ImageInput::create(formatName, false, raw ? &config : nullptr);
        if (input->in && changes) {
            auto file = std::make_unique<OIIO::Filesystem::IOFile>(path, OIIO::Filesystem::IOProxy::Read);
            if (!file->opened()) {
                t_error = "the file cannot be opened";
                return nullptr;
            }
            input->memory = std::make_unique<ChangedBytes>(std::move(file), *changes);
            if (!input->in->set_ioproxy(input->memory.get())) {
                remember(input->in->geterror());
                return nullptr;
            }
        }
        OIIO::ImageSpec opened;
        if (input->in && !(raw ? input->in->open(path, opened, config) : input->in->open(path, opened))) {
            remember(input->in->geterror());
            input->in.reset();
        }
        if (!input->in) {
            // The reader's own text, or the library's when the reader was never made.
            const std::string library = OIIO::geterror();
            if (t_error.empty())
                remember(library);
            return nullptr;
        }
        input->describe();
        return input;
    }

    static std::unique_ptr<Input> openEncoded(const char* ext, const unsigned char* data, std::size_t size,
                                              const std::vector<ByteChange>* changes)
    {
        auto input = std::make_unique<OiioInput>();
        input->memory = std::make_unique<OIIO::Filesystem::IOMemReader>(data, size);
        if (changes)
            input->memory = std::make_unique<ChangedBytes>(std::move(input->memory), *changes);
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        OIIO::ImageSpec opened;
        input->in = OIIO::ImageInput::create(ext, false, &config);
        if (input->in
            && (!input->in->set_ioproxy(input->memory.get())
                || !input->in->open(std::string("memory.") + ext, opened, config))) {
            remember(input->in->geterror());
            input->in.reset();
        }
        if (!input->in) {
            // The reader's own text, or the library's when the reader was never made.
            const std::string library = OIIO::geterror();
            if (t_error.empty())
                remember(library);
            return nullptr;
        }
        input->describe();
        return input;
    }

    static std::unique_ptr<Output> createOutput(const char* formatName, const std::string& path,
                                                std::vector<unsigned char>* memory, const OutputSpec& wanted,
                                                OpenResult* result)
    {
        auto output = std::make_unique<OiioOutput>();
        output->out = OIIO::ImageOutput::create(formatName);
        if (!output->out) {
            remember(OIIO::geterror());
            *result = OpenResult::NoWriter;
            return nullptr;
        }
        OIIO::ImageSpec spec(wanted.width, wanted.height, wanted.channels, typeOfBits(wanted.bits));
        if (wanted.unassociatedAlpha)
            spec.attribute("oiio:UnassociatedAlpha", 1);
        if (wanted.xResolution > 0.0f) {
            spec.attribute("XResolution", wanted.xResolution);
            spec.attribute("YResolution", wanted.yResolution);
            spec.attribute("ResolutionUnit", "in");
        }
        if (wanted.jpegQuality > 0) {
            spec.attribute("Compression", "jpeg:" + std::to_string(wanted.jpegQuality));
            spec.attribute("CompressionQuality", wanted.jpegQuality);
        }
        if (wanted.pngLevel >= 0)
            spec.attribute("png:compressionLevel", wanted.pngLevel);
        if (!wanted.exrCompression.empty())
            spec.attribute("compression", wanted.exrCompression);
        if (memory) {
            output->memory = std::make_unique<OIIO::Filesystem::IOVecOutput>(*memory);
            if (!output->out->set_ioproxy(output->memory.get())) {
                *result = OpenResult::NoWriter;
                return nullptr;
            }
        }
        if (!output->out->open(path, spec)) {
            remember(output->out->geterror());
            *result = OpenResult::Failed;
            return nullptr;
        }
        *result = OpenResult::Ok;
        return output;
    }
};

} // namespace
} // namespace zpic::oiio

extern "C" __attribute__((visibility("default"))) zpic::oiio::Backend* zpicOiioBackend()
{
    static zpic::oiio::OiioBackend backend;
    return &backend;
}
