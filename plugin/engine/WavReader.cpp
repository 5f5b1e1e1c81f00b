#include "WavReader.hpp"

#include "Utf8File.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace beatloom {

namespace {

constexpr size_t kMinFileBytes = 44;
constexpr size_t kMaxFileBytes = 64u * 1024u * 1024u;
constexpr size_t kFirstChunkHeader = 12;
constexpr size_t kChunkHeaderBytes = 8;
constexpr uint32_t kMinFmtBytes = 16;
constexpr uint32_t kMinExtensibleFmtBytes = 40;
constexpr size_t kSubFormatOffset = 24;
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kMinRate = 16000;
constexpr uint32_t kMaxRate = 96000;
constexpr double kMaxMagnitude = 8.0;
// Float data can hold values far below anything audible: subnormal ones, or
// a tail a float export left at 1e-30. Multiplied in detection and playback
// they sink into the subnormal range, where some CPUs take a hundred cycles an
// operation. Below 1e-15 (300 dB under full scale, far under the quietest step
// of 32-bit PCM) a sample is read as silence.
constexpr double kSilentSample = 1e-15;

const char* const kCannotOpen = "No se pudo abrir el WAV. Localiza el archivo de nuevo.";
const char* const kBadLength = "WAV vacio o mayor de 64 MB.";
const char* const kNotWav = "Importa un archivo WAV PCM o float; no MP3.";
const char* const kTruncated = "WAV incompleto o danado.";
const char* const kUnsupported = "WAV no admitido: mono/estereo, 16-96 kHz, PCM 16/24/32 o float.";
const char* const kBadDuration = "Usa drums entre 0.25 y 60 segundos.";
const char* const kBadValues = "El WAV contiene valores invalidos o nivel extremo.";

// Sizes a vector that is then written once from start to end. Large ones ask
// the system for huge pages before their first touch, which saves most of the
// page faults of a fresh allocation on Linux; elsewhere this is a plain resize.
template <typename T>
void sizeOnce(std::vector<T>& v, size_t count)
{
    v.reserve(count);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(v.data()) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(v.data() + count) & ~(kHugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    v.resize(count);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t readU64(const uint8_t* p)
{
    return static_cast<uint64_t>(readU32(p)) | (static_cast<uint64_t>(readU32(p + 4)) << 32);
}

bool hasId(const uint8_t* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

struct Format {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
};

struct Layout {
    Format format;
    bool dataSeen = false;
    size_t dataOffset = 0;
    uint32_t dataSize = 0;
};

Format readFormat(const uint8_t* data, uint32_t size)
{
    Format f;
    f.tag = readU16(data);
    f.channels = readU16(data + 2);
    f.sampleRate = readU32(data + 4);
    f.blockAlign = readU16(data + 12);
    f.bits = readU16(data + 14);
    if (f.tag == kTagExtensible && size >= kMinExtensibleFmtBytes)
        f.tag = readU16(data + kSubFormatOffset);
    return f;
}

// Every chunk size is checked against the bytes after its header before
// anything inside it is read, so the walk never leaves the buffer.
Layout walkChunks(const uint8_t* bytes, size_t length)
{
    Layout layout;
    size_t header = kFirstChunkHeader;
    for (;;) {
        const size_t data = header + kChunkHeaderBytes;
        const uint32_t size = readU32(bytes + header + 4);
        if (size > length - data)
            throw std::runtime_error(kTruncated);
        if (hasId(bytes + header, "fmt ") && size >= kMinFmtBytes)
            layout.format = readFormat(bytes + data, size);
        if (hasId(bytes + header, "data")) {
            layout.dataSeen = true;
            layout.dataOffset = data;
            layout.dataSize = size;
        }
        // A missing final pad byte or up to 7 trailing bytes end the walk.
        const uint64_t nextData = static_cast<uint64_t>(data) + size + (size % 2) + kChunkHeaderBytes;
        if (nextData > length)
            break;
        header = static_cast<size_t>(nextData) - kChunkHeaderBytes;
    }
    return layout;
}

bool supported(const Layout& layout)
{
    const Format& f = layout.format;
    const bool sizes = (f.tag == kTagFloat && (f.bits == 32 || f.bits == 64)) ||
                       (f.tag == kTagPcm && (f.bits == 16 || f.bits == 24 || f.bits == 32));
    return layout.dataSeen && layout.dataSize != 0 && (f.channels == 1 || f.channels == 2) &&
           f.sampleRate >= kMinRate && f.sampleRate <= kMaxRate && sizes &&
           f.blockAlign == f.channels * f.bits / 8 && layout.dataSize % f.blockAlign == 0;
}

struct Pcm16 {
    static constexpr size_t kBytes = 2;
    static double decode(const uint8_t* p) { return static_cast<int16_t>(readU16(p)) / 32768.0; }
};

struct Pcm24 {
    static constexpr size_t kBytes = 3;
    static double decode(const uint8_t* p)
    {
        // Place the three bytes at the top of a 32-bit word so its sign is the sample's.
        const uint32_t word = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 24);
        return static_cast<int32_t>(word) / 2147483648.0;
    }
};

struct Pcm32 {
    static constexpr size_t kBytes = 4;
    static double decode(const uint8_t* p) { return static_cast<int32_t>(readU32(p)) / 2147483648.0; }
};

struct Float32 {
    static constexpr size_t kBytes = 4;
    static double decode(const uint8_t* p)
    {
        const uint32_t word = readU32(p);
        if ((word & 0x7f800000u) == 0) // zero or subnormal, told before any arithmetic
            return 0.0;
        float value;
        std::memcpy(&value, &word, sizeof value);
        return value;
    }
};

struct Float64 {
    static constexpr size_t kBytes = 8;
    static double decode(const uint8_t* p)
    {
        const uint64_t word = readU64(p);
        if ((word & 0x7ff0000000000000u) == 0)
            return 0.0;
        double value;
        std::memcpy(&value, &word, sizeof value);
        return value;
    }
};

// Integer PCM cannot leave [-1, 1), so only float data needs the value test.
template <typename Sample>
constexpr bool kNeedsValueTest = std::is_same<Sample, Float32>::value || std::is_same<Sample, Float64>::value;

template <typename Sample>
float decodeChecked(const uint8_t* p)
{
    const double value = Sample::decode(p);
    if (kNeedsValueTest<Sample>) {
        if (!(std::fabs(value) <= kMaxMagnitude))
            throw std::runtime_error(kBadValues);
        if (std::fabs(value) < kSilentSample)
            return 0.0f;
    }
    return static_cast<float>(value);
}

template <typename Sample>
void decodeFrames(const uint8_t* data, size_t frames, size_t blockAlign, bool stereo, float* out)
{
    const size_t rightOffset = stereo ? Sample::kBytes : 0;
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* frame = data + i * blockAlign;
        out[2 * i] = decodeChecked<Sample>(frame);
        out[2 * i + 1] = decodeChecked<Sample>(frame + rightOffset);
    }
}

} // namespace

ensemble::Audio parseWavBytes(const uint8_t* bytes, size_t size)
{
    if (bytes == nullptr || size < kMinFileBytes || size > kMaxFileBytes)
        throw std::runtime_error(kBadLength);
    if (!hasId(bytes, "RIFF") || !hasId(bytes + 8, "WAVE"))
        throw std::runtime_error(kNotWav);

    const Layout layout = walkChunks(bytes, size);
    if (!supported(layout))
        throw std::runtime_error(kUnsupported);

    const Format& f = layout.format;
    const size_t frames = layout.dataSize / f.blockAlign;
    const uint64_t fewestFrames = static_cast<uint64_t>(f.sampleRate * kMinDrumLoopSeconds); // whole frames
    if (frames < fewestFrames || frames > static_cast<uint64_t>(f.sampleRate) * kMaxDrumLoopSeconds)
        throw std::runtime_error(kBadDuration);

    ensemble::Audio audio;
    audio.sampleRate = f.sampleRate;
    sizeOnce(audio.samples, 2 * frames);
    const uint8_t* data = bytes + layout.dataOffset;
    const bool stereo = f.channels == 2;
    float* out = audio.samples.data();
    if (f.tag == kTagPcm && f.bits == 16)
        decodeFrames<Pcm16>(data, frames, f.blockAlign, stereo, out);
    else if (f.tag == kTagPcm && f.bits == 24)
        decodeFrames<Pcm24>(data, frames, f.blockAlign, stereo, out);
    else if (f.tag == kTagPcm)
        decodeFrames<Pcm32>(data, frames, f.blockAlign, stereo, out);
    else if (f.bits == 32)
        decodeFrames<Float32>(data, frames, f.blockAlign, stereo, out);
    else
        decodeFrames<Float64>(data, frames, f.blockAlign, stereo, out);
    return audio;
}

ensemble::Audio parseWavBytes(const std::vector<uint8_t>& bytes)
{
    return parseWavBytes(bytes.data(), bytes.size());
}

ensemble::Audio readWavFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    {
        FileHandle file(openUtf8File(path, "rb"));
        if (!file)
            throw std::runtime_error(kCannotOpen);
        // The limit is tested before anything is allocated; a failed query counts as too large.
        const long length = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1L;
        if (length < 0 || static_cast<unsigned long>(length) < kMinFileBytes ||
            static_cast<unsigned long>(length) > kMaxFileBytes)
            throw std::runtime_error(kBadLength);
        std::rewind(file.get());
        sizeOnce(bytes, static_cast<size_t>(length));
        if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
            throw std::runtime_error(kNotWav);
    }
    return parseWavBytes(bytes);
}

} // namespace beatloom
