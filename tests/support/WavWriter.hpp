// Builds WAV files byte by byte for tests: well-formed ones, and ones with
// wrong sizes, odd or unknown chunks, missing pad bytes, truncation or trailing bytes.
#pragma once

#include "FileBytes.hpp"

#include "Records.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace beatloom::testkit {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;
constexpr uint16_t kExtensible = 0xFFFE;

inline void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

inline void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

inline void putId(Bytes& b, const char* id)
{
    b.insert(b.end(), id, id + 4);
}

// The fields of a "fmt " chunk; blockAlign 0 means channels x bits / 8.
struct Format {
    uint16_t tag = kPcm;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    uint16_t blockAlign = 0;
    uint16_t subTag = kPcm; // extensible only
    uint16_t validBits = 0; // extensible only; 0 means bits
};

inline uint16_t blockAlignOf(const Format& f)
{
    return f.blockAlign != 0 ? f.blockAlign : static_cast<uint16_t>(f.channels * f.bits / 8);
}

// 16 bytes, or 40 for the extensible form (or `size` bytes when given, cut or zero-padded).
inline Bytes fmtData(const Format& f, size_t size = 0)
{
    Bytes b;
    const uint16_t align = blockAlignOf(f);
    put16(b, f.tag);
    put16(b, f.channels);
    put32(b, f.rate);
    put32(b, f.rate * align);
    put16(b, align);
    put16(b, f.bits);
    if (f.tag == kExtensible) {
        put16(b, 22);
        put16(b, f.validBits != 0 ? f.validBits : f.bits);
        put32(b, f.channels == 2 ? 3u : 4u);
        put16(b, f.subTag);
        // The rest of the sub-format identifier.
        const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                  0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), tail, tail + 14);
    }
    if (size != 0)
        b.resize(size, 0);
    return b;
}

// Sample values as the file stores them, interleaved.
inline Bytes encodeSamples(const Format& f, const std::vector<double>& values)
{
    const uint16_t tag = f.tag == kExtensible ? f.subTag : f.tag;
    Bytes b;
    b.reserve(values.size() * f.bits / 8);
    for (double v : values) {
        if (tag == kFloat && f.bits == 32) {
            const float x = static_cast<float>(v);
            uint32_t w;
            std::memcpy(&w, &x, 4);
            put32(b, w);
        } else if (tag == kFloat && f.bits == 64) {
            uint64_t w;
            std::memcpy(&w, &v, 8);
            put32(b, static_cast<uint32_t>(w));
            put32(b, static_cast<uint32_t>(w >> 32));
        } else {
            // Integer PCM: clamp to the full scale of the width.
            const double scale = std::ldexp(1.0, f.bits - 1);
            double q = std::floor(v * scale + 0.5);
            q = std::fmax(-scale, std::fmin(scale - 1.0, q));
            const uint32_t w = static_cast<uint32_t>(static_cast<int64_t>(q));
            for (int i = 0; i < f.bits / 8; ++i)
                b.push_back(static_cast<uint8_t>((w >> (8 * i)) & 0xFF));
        }
    }
    return b;
}

// Raw integer codes (for exact PCM edge values), written at the format's width.
inline Bytes encodeCodes(const Format& f, const std::vector<int64_t>& codes)
{
    Bytes b;
    for (int64_t c : codes) {
        const uint64_t w = static_cast<uint64_t>(c);
        for (int i = 0; i < f.bits / 8; ++i)
            b.push_back(static_cast<uint8_t>((w >> (8 * i)) & 0xFF));
    }
    return b;
}

// A RIFF/WAVE file assembled chunk by chunk.
class WavBuilder {
public:
    WavBuilder()
    {
        putId(bytes_, "RIFF");
        put32(bytes_, 0);
        putId(bytes_, "WAVE");
    }

    // A chunk whose size field says `data.size()`, padded to even length unless told not to.
    WavBuilder& chunk(const char* id, const Bytes& data, bool pad = true)
    {
        return chunkWithSize(id, data, static_cast<uint32_t>(data.size()), pad);
    }

    // A chunk whose size field may lie about its data.
    WavBuilder& chunkWithSize(const char* id, const Bytes& data, uint32_t sizeField, bool pad = true)
    {
        putId(bytes_, id);
        put32(bytes_, sizeField);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        if (pad && data.size() % 2 == 1)
            bytes_.push_back(0);
        return *this;
    }

    WavBuilder& fmt(const Format& f) { return chunk("fmt ", fmtData(f)); }
    WavBuilder& data(const Bytes& samples, bool pad = true) { return chunk("data", samples, pad); }
    WavBuilder& raw(const Bytes& extra)
    {
        bytes_.insert(bytes_.end(), extra.begin(), extra.end());
        return *this;
    }

    // The finished file; the RIFF size field is the true body size unless given.
    Bytes bytes() const
    {
        Bytes out = bytes_;
        writeRiffSize(out, static_cast<uint32_t>(out.size() - 8));
        return out;
    }

    Bytes bytesWithRiffSize(uint32_t sizeField) const
    {
        Bytes out = bytes_;
        writeRiffSize(out, sizeField);
        return out;
    }

private:
    static void writeRiffSize(Bytes& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out[4 + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
    }

    Bytes bytes_;
};

// The usual layout: "fmt " then "data".
inline Bytes simpleWav(const Format& f, const std::vector<double>& interleaved)
{
    return WavBuilder().fmt(f).data(encodeSamples(f, interleaved)).bytes();
}

// A file of `frames` frames of a quiet ramp, so every sample is distinct and in range.
inline Bytes rampWav(const Format& f, size_t frames)
{
    std::vector<double> v(frames * f.channels);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.5 * std::sin(0.001 * static_cast<double>(i));
    return simpleWav(f, v);
}

// The loop as a file of the given format, each frame's left then right (mono: their mean).
inline Bytes audioToWav(const ensemble::Audio& audio, Format f)
{
    f.rate = audio.sampleRate;
    const size_t frames = audio.frameCount();
    std::vector<double> v;
    v.reserve(frames * f.channels);
    for (size_t i = 0; i < frames; ++i) {
        const double l = audio.samples[2 * i], r = audio.samples[2 * i + 1];
        if (f.channels == 2) {
            v.push_back(l);
            v.push_back(r);
        } else {
            v.push_back(0.5 * (l + r));
        }
    }
    return simpleWav(f, v);
}

inline bool writeFile(const std::string& path, const Bytes& bytes)
{
    return writeBytes(path, bytes);
}

} // namespace beatloom::testkit
