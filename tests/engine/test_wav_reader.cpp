/*
 * Tests parseWavBytes and readWavFile. Each decodes a WAV image into ensemble::Audio, holding
 * interleaved two-channel float samples and a sample rate, or throws std::runtime_error with one
 * of seven fixed messages. Files are built with the WavBuilder, fmtData, encodeSamples and
 * simpleWav helpers. The cases fix the accepted formats (mono or stereo, 16 to 96 kHz,
 * 16/24/32-bit PCM or 32/64-bit float, plain or extensible), how chunks are walked, the length and
 * duration limits, the float range and the silencing of tiny values. A sweep of prefixes and
 * random byte changes checks that any input ends in a full result or a known message.
 */
#include "WavReader.hpp"

#include "support/SubnormalWatch.hpp"
#include "support/WavWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace beatloom;
using namespace beatloom::testkit;

namespace {

// The seven messages the two entry points can throw. kAllMessages gathers them so the sweep can
// tell a known refusal from any other text.
const std::string kCannotOpen = "No se pudo abrir el WAV. Localiza el archivo de nuevo.";
const std::string kBadLength = "WAV vacio o mayor de 64 MB.";
const std::string kNotWav = "Importa un archivo WAV PCM o float; no MP3.";
const std::string kTruncated = "WAV incompleto o danado.";
const std::string kUnsupported = "WAV no admitido: mono/estereo, 16-96 kHz, PCM 16/24/32 o float.";
const std::string kBadDuration = "Usa drums entre 0.25 y 60 segundos.";
const std::string kBadValues = "El WAV contiene valores invalidos o nivel extremo.";

const std::set<std::string> kAllMessages = {kCannotOpen, kBadLength, kNotWav, kTruncated,
                                            kUnsupported, kBadDuration, kBadValues};

// "" when the bytes decode, else the message. The bytes are copied into a
// buffer of exactly their size so a read past the end shows under a sanitizer.
std::string parseError(const Bytes& bytes)
{
    // One byte is allocated for empty input so the array is never of size zero; the parser is
    // still given a size of zero.
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() > 0 ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    try {
        parseWavBytes(exact.get(), bytes.size());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The process id in the name keeps parallel test runs from sharing a file.
std::string tempPath(const std::string& name)
{
    return ::testing::TempDir() + "beatloom_wav_" + std::to_string(::getpid()) + "_" + name;
}

// Same as parseError, but for the file-reading entry point.
std::string readError(const std::string& path)
{
    try {
        readWavFile(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Builds a PCM Format with the given layout; the other fields keep their defaults.
Format pcm(uint16_t channels, uint32_t rate, uint16_t bits)
{
    Format f;
    f.tag = kPcm;
    f.channels = channels;
    f.rate = rate;
    f.bits = bits;
    return f;
}

Format ieee(uint16_t channels, uint32_t rate, uint16_t bits)
{
    Format f = pcm(channels, rate, bits);
    f.tag = kFloat;
    return f;
}

// blockAlign defaults to 0. One case passes 8 to describe 24-bit stereo stored in 32-bit slots,
// which must be refused.
Format extensible(uint16_t subTag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign = 0)
{
    Format f = pcm(channels, rate, bits);
    f.tag = kExtensible;
    f.subTag = subTag;
    f.blockAlign = blockAlign;
    return f;
}

// A short valid loop: a quarter second of stereo 16-bit at 16 kHz.
const Format kSmall = pcm(2, 16000, 16);
// 4000 frames at 16 kHz is exactly 0.25 s, the shortest length accepted.
constexpr size_t kSmallFrames = 4000;

Bytes smallSamples()
{
    return rampWav(kSmall, kSmallFrames);
}

Bytes smallData()
{
    const Bytes file = smallSamples();
    // Drops the 44-byte canonical header (12 for RIFF, 8 + 16 for fmt, 8 for the data header) to
    // keep only the sample bytes.
    return Bytes(file.begin() + 44, file.end());
}

// A float file of the small length, filled with 0.25, whose first samples are replaced by head so
// a case can put chosen values at the start.
Bytes floatFile(uint16_t bits, uint16_t channels, const std::vector<double>& head)
{
    const Format f = ieee(channels, 16000, bits);
    std::vector<double> v(kSmallFrames * channels, 0.25);
    std::copy(head.begin(), head.end(), v.begin());
    return simpleWav(f, v);
}

} // namespace

TEST(WavReader, DecodesEveryAcceptedSampleFormat)
{
    struct Case {
        const char* name;
        Format format;
    };
    const Case cases[] = {
        {"pcm16 mono", pcm(1, 44100, 16)},       {"pcm16 stereo", pcm(2, 44100, 16)},
        {"pcm24 mono", pcm(1, 48000, 24)},       {"pcm24 stereo", pcm(2, 48000, 24)},
        {"pcm32 mono", pcm(1, 96000, 32)},       {"pcm32 stereo", pcm(2, 96000, 32)},
        {"float32 mono", ieee(1, 22050, 32)},    {"float32 stereo", ieee(2, 22050, 32)},
        {"float64 mono", ieee(1, 16000, 64)},    {"float64 stereo", ieee(2, 16000, 64)},
        {"ext pcm24 stereo", extensible(kPcm, 2, 44100, 24)},
        {"ext pcm16 mono", extensible(kPcm, 1, 44100, 16)},
        {"ext float32 stereo", extensible(kFloat, 2, 48000, 32)},
        {"ext float64 mono", extensible(kFloat, 1, 48000, 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Half a second at each rate, well above the quarter-second minimum.
        const size_t frames = c.format.rate / 2;
        std::vector<double> values(frames * c.format.channels);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = 0.9 * std::sin(0.37 * static_cast<double>(i)) * (i % 2 == 0 ? 1.0 : -0.5);
        const Bytes file = WavBuilder().chunk("fmt ", fmtData(c.format)).data(encodeSamples(c.format, values)).bytes();
        const ensemble::Audio audio = parseWavBytes(file);
        EXPECT_EQ(audio.sampleRate, c.format.rate);
        ASSERT_EQ(audio.samples.size(), 2 * frames);
        const uint16_t tag = c.format.tag == kExtensible ? c.format.subTag : c.format.tag;
        // Integer formats may be off by one step of 2^(1-bits), e.g. 2^-15 for 16 bits. Floats get
        // only the 1e-7 slack from storing as float.
        const double step = tag == kFloat ? 0.0 : std::ldexp(1.0, 1 - c.format.bits);
        for (size_t i = 0; i < frames; ++i) {
            const double left = values[i * c.format.channels];
            // Right reads the frame's last channel, which for mono is its only one, so mono must
            // arrive copied into both output slots.
            const double right = values[i * c.format.channels + c.format.channels - 1];
            ASSERT_NEAR(audio.samples[2 * i], left, step + 1e-7) << "frame " << i;
            ASSERT_NEAR(audio.samples[2 * i + 1], right, step + 1e-7) << "frame " << i;
            if (c.format.channels == 1) {
                ASSERT_EQ(audio.samples[2 * i], audio.samples[2 * i + 1]);
            }
        }
    }
}

TEST(WavReader, DecodesIntegerEdgeCodesExactly)
{
    struct Case {
        uint16_t bits;
        int64_t code;
        double value;
    };
    // Each code is divided by 2^(bits-1). The most negative code maps to exactly -1.0 and the
    // largest positive one to just below 1.0. The 24-bit code 0xFFFFFF reads as -1/8388608, so
    // 24-bit codes are sign-extended.
    const Case cases[] = {
        {16, -32768, -1.0},
        {16, 32767, 32767.0 / 32768.0},
        {16, -1, -1.0 / 32768.0},
        {24, 0x800000, -1.0},
        {24, 0x7FFFFF, 8388607.0 / 8388608.0},
        {24, 0xFFFFFF, -1.0 / 8388608.0},
        {24, 0x000001, 1.0 / 8388608.0},
        {32, std::numeric_limits<int32_t>::min(), -1.0},
        {32, std::numeric_limits<int32_t>::max(), 2147483647.0 / 2147483648.0},
        {32, -1, -1.0 / 2147483648.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, code " + std::to_string(c.code));
        const Format f = pcm(2, 16000, c.bits);
        // Left holds the code, right its neighbour zero.
        std::vector<int64_t> codes(2 * kSmallFrames, 0);
        codes[0] = c.code;
        // The code is also placed in the last sample to check that the final frame is decoded and
        // not dropped.
        codes[2 * kSmallFrames - 1] = c.code;
        const ensemble::Audio audio = parseWavBytes(WavBuilder().fmt(f).data(encodeCodes(f, codes)).bytes());
        EXPECT_EQ(audio.samples[0], static_cast<float>(c.value));
        EXPECT_EQ(audio.samples[1], 0.0f);
        EXPECT_EQ(audio.samples.back(), static_cast<float>(c.value));
    }
}

TEST(WavReader, KeepsFloatValuesAndTheirLimit)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        uint16_t bits;
        uint16_t channels;
        size_t index; // sample index in the interleaved data
        double value;
        const std::string* error; // null: accepted and stored
    };
    const size_t lastStereo = 2 * kSmallFrames - 1;
    // Float values of magnitude up to 8.0 are kept. Anything larger, infinite or NaN is refused
    // wherever it sits, including the last right sample.
    const Case cases[] = {
        {"8.0 passes", 32, 2, 0, 8.0, nullptr},
        {"-8.0 passes", 32, 2, 5, -8.0, nullptr},
        {"-8.0 passes in doubles", 64, 1, 7, -8.0, nullptr},
        {"small double rounds to float", 64, 2, 3, 0.1, nullptr},
        {"8.000001 refused", 32, 2, 100, 8.000001, &kBadValues},
        {"just above 8 in doubles refused", 64, 2, 100, 8.0000000001, &kBadValues},
        {"infinity refused", 32, 1, 0, inf, &kBadValues},
        {"minus infinity refused", 64, 2, 11, -inf, &kBadValues},
        {"NaN first refused", 32, 2, 0, nan, &kBadValues},
        {"NaN in doubles refused", 64, 1, kSmallFrames - 1, nan, &kBadValues},
        {"NaN in the last right sample refused", 32, 2, lastStereo, nan, &kBadValues},
        {"NaN in the last right double refused", 64, 2, lastStereo, nan, &kBadValues},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> v(kSmallFrames * c.channels, 0.25);
        v[c.index] = c.value;
        const Bytes file = simpleWav(ieee(c.channels, 16000, c.bits), v);
        if (c.error != nullptr) {
            EXPECT_EQ(parseError(file), *c.error);
            continue;
        }
        const ensemble::Audio audio = parseWavBytes(file);
        const size_t frame = c.index / c.channels;
        // A mono sample lands in the left slot of its frame, at index 2*frame; a stereo sample
        // keeps its index.
        const size_t slot = c.channels == 2 ? c.index : 2 * frame;
        EXPECT_EQ(audio.samples[slot], static_cast<float>(c.value));
    }
}

TEST(WavReader, ReadsFloatValuesBelowThreeHundredDecibelsAsSilence)
{
    // Such values would make every product of them in detection and playback
    // subnormal; reading them touches none either.
    struct Case {
        const char* name;
        uint16_t bits;
        double value;
        float stored;
    };
    const double tinyFloat = static_cast<double>(std::numeric_limits<float>::denorm_min()) * 3.0;
    // Magnitudes below 1e-15, which is -300 dB since 20*log10(1e-15) = -300, are stored as 0.
    // 1e-15 itself and -2e-15 are kept. Doubles far below the float range also become 0.
    const Case cases[] = {
        {"subnormal float", 32, tinyFloat, 0.0f},
        {"negative subnormal float", 32, -tinyFloat, 0.0f},
        {"float just below the floor", 32, 0.9e-15, 0.0f},
        {"float at the floor kept", 32, 1e-15, 1e-15f},
        {"subnormal double", 64, std::numeric_limits<double>::denorm_min() * 7.0, 0.0f},
        {"double far below float range", 64, -1e-300, 0.0f},
        {"double just below the floor", 64, 0.99e-15, 0.0f},
        {"double above the floor kept", 64, -2e-15, -2e-15f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = floatFile(c.bits, 2, {c.value, 0.5, c.value});
        // The watch starts after the file is built, so only the parse is observed.
        SubnormalWatch watch;
        const ensemble::Audio audio = parseWavBytes(file);
        EXPECT_FALSE(watch.underflowed());
        EXPECT_FALSE(watch.tookDenormal());
        EXPECT_EQ(audio.samples[0], c.stored);
        EXPECT_EQ(audio.samples[1], 0.5f);
        EXPECT_EQ(audio.samples[2], c.stored);
    }
}

TEST(WavReader, WalksChunksInAnyOrderAndStepsOverOthers)
{
    const Bytes fmt = fmtData(kSmall);
    const Bytes data = smallData();
    // Seven bytes, so the builder pads the chunk to eight and the reader must step over the pad.
    const Bytes list = {'I', 'N', 'F', 'O', 'a', 'b', 'c'}; // odd size, padded
    const Bytes fact = {1, 0, 0, 0};
    // The fmt chunk is declared as 14 bytes; one below 16 bytes is stepped over, not used.
    const Bytes shortFmt = fmtData(pcm(1, 8000, 8), 14); // below 16 bytes: not a format
    const Bytes badFmt = fmtData(pcm(1, 8000, 8));
    struct Case {
        const char* name;
        Bytes file;
    };
    // Every case must decode to the same audio as the plain small file. Chunk order is free, and
    // unknown chunks are skipped with or without a final pad byte. The RIFF size field is not
    // relied on, and when fmt or data repeats, the last one wins.
    const Case cases[] = {
        {"data before fmt", WavBuilder().chunk("data", data).chunk("fmt ", fmt).bytes()},
        {"chunks before, between and after",
         WavBuilder().chunk("LIST", list).chunk("fmt ", fmt).chunk("fact", fact).chunk("data", data).chunk("LIST", list).bytes()},
        {"odd unknown chunk last, padded", WavBuilder().fmt(kSmall).data(data).chunk("JUNK", list).bytes()},
        {"odd unknown chunk last without pad", WavBuilder().fmt(kSmall).data(data).chunk("JUNK", list, false).bytes()},
        {"RIFF size zero", WavBuilder().fmt(kSmall).data(data).bytesWithRiffSize(0)},
        {"RIFF size huge", WavBuilder().fmt(kSmall).data(data).bytesWithRiffSize(0xFFFFFFFF)},
        {"short fmt stepped over", WavBuilder().fmt(kSmall).chunk("fmt ", shortFmt).data(data).bytes()},
        {"last fmt counts", WavBuilder().chunk("fmt ", badFmt).fmt(kSmall).data(data).bytes()},
        {"last data counts", WavBuilder().fmt(kSmall).data(Bytes(6, 0)).data(data).bytes()},
        {"empty chunk of zero bytes after data", WavBuilder().fmt(kSmall).data(data).raw(Bytes(8, 0)).bytes()},
    };
    const ensemble::Audio reference = parseWavBytes(smallSamples());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(parseError(c.file), "");
        const ensemble::Audio audio = parseWavBytes(c.file);
        EXPECT_EQ(audio.sampleRate, reference.sampleRate);
        EXPECT_EQ(audio.samples, reference.samples);
    }
}

TEST(WavReader, IgnoresUpToSevenTrailingBytesOnly)
{
    for (size_t extra = 1; extra <= 12; ++extra) {
        SCOPED_TRACE(extra);
        Bytes file = smallSamples();
        file.insert(file.end(), extra, 0xEE); // reads as a chunk of size 0xEEEEEEEE from 8 bytes on
        // Up to 7 leftover bytes are too few for an 8-byte chunk header and are ignored. From 8
        // on, they form a header whose size runs past the end, giving kTruncated.
        EXPECT_EQ(parseError(file), extra <= 7 ? "" : kTruncated);
    }
}

TEST(WavReader, AcceptsOddDataAtTheEndWithOrWithoutPad)
{
    // Mono 24-bit with an odd frame count gives an odd data size.
    const Format f = pcm(1, 16000, 24);
    // 4001 mono 24-bit samples take 12003 bytes, an odd data size.
    const Bytes samples = encodeSamples(f, std::vector<double>(4001, 0.5));
    ASSERT_EQ(samples.size() % 2, 1u);
    for (bool pad : {true, false}) {
        SCOPED_TRACE(pad ? "padded" : "unpadded");
        const Bytes file = WavBuilder().fmt(f).data(samples, pad).bytes();
        const ensemble::Audio audio = parseWavBytes(file);
        // Output is always two-channel, so 4001 mono frames give 8002 samples.
        EXPECT_EQ(audio.samples.size(), 2u * 4001u);
        EXPECT_EQ(audio.samples.back(), 0.5f);
    }
}

TEST(WavReader, AcceptsLengthsFromAQuarterSecondToAMinute)
{
    struct Case {
        uint32_t rate;
        size_t frames;
        bool accepted;
    };
    // Durations pass from rate/4 frames, in integer division, up to 60*rate frames, both
    // inclusive. At 22050 Hz the minimum is 5512 frames although a quarter second is 5512.5. At
    // 96000 Hz the range is 24000 to 5760000 frames.
    const Case cases[] = {
        {16000, 3999, false},   {16000, 4000, true},   {16000, 960000, true}, {16000, 960001, false},
        {22050, 5511, false},   {22050, 5512, true},   {44100, 11024, false}, {44100, 11025, true},
        {96000, 23999, false},  {96000, 24000, true},  {96000, 5760000, true}, {96000, 5760001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
        const Format f = pcm(1, c.rate, 16);
        // 16-bit mono takes two bytes per frame, so this data holds exactly c.frames frames of
        // silence.
        const Bytes file = WavBuilder().fmt(f).data(Bytes(2 * c.frames, 0)).bytes();
        if (!c.accepted) {
            EXPECT_EQ(parseError(file), kBadDuration);
            continue;
        }
        const ensemble::Audio audio = parseWavBytes(file);
        EXPECT_EQ(audio.sampleRate, c.rate);
        EXPECT_EQ(audio.frameCount(), c.frames);
    }
}

TEST(WavReader, RefusesMalformedFilesWithTheirMessage)
{
    const Bytes data = smallData();
    auto withFormat = [&](const Format& f, const Bytes& samples) { return WavBuilder().fmt(f).data(samples).bytes(); };
    auto withFmtChunk = [&](const Bytes& fmt, const Bytes& samples) {
        return WavBuilder().chunk("fmt ", fmt).data(samples).bytes();
    };
    Bytes notRiff = smallSamples();
    // Byte 3 is the last letter of the RIFF tag.
    notRiff[3] = 'X';
    Bytes notWave = smallSamples();
    // Byte 8 is the first letter of the WAVE tag.
    notWave[8] = 'A';
    // 4096 bytes behind an ID3 tag, long enough to pass the length check and reach the tag check.
    Bytes mp3(4096, 0x55);
    mp3[0] = 'I';
    mp3[1] = 'D';
    mp3[2] = '3';
    Bytes cut = smallSamples();
    cut.resize(cut.size() - 1);
    // fmt plus an empty data chunk is the 44-byte minimum; one byte less is refused by length.
    Bytes canonicalEmpty = WavBuilder().fmt(kSmall).data(Bytes()).bytes();
    ASSERT_EQ(canonicalEmpty.size(), 44u);
    Format badAlign = kSmall;
    // A block align of 2 for stereo 16-bit, whose frames take 4 bytes.
    badAlign.blockAlign = 2;

    struct Case {
        const char* name;
        Bytes file;
        const std::string& message;
    };
    // An empty data chunk, a missing data or fmt chunk, and a fmt chunk under 16 bytes all give
    // kUnsupported, not kBadDuration. Extensible fmt chunks of 24 or 39 bytes, an unknown or
    // nested sub-format, and 24 bits in 8-byte stereo frames are also refused as unsupported.
    const Case cases[] = {
        {"empty", Bytes(), kBadLength},
        {"43 bytes", Bytes(canonicalEmpty.begin(), canonicalEmpty.end() - 1), kBadLength},
        {"not RIFF", notRiff, kNotWav},
        {"not WAVE", notWave, kNotWav},
        {"MP3 bytes", mp3, kNotWav},
        {"data cut short", cut, kTruncated},
        {"chunk size past the end", WavBuilder().fmt(kSmall).chunkWithSize("data", data, static_cast<uint32_t>(data.size() + 2)).bytes(), kTruncated},
        {"chunk size all ones", WavBuilder().fmt(kSmall).chunkWithSize("LIST", Bytes(4, 0), 0xFFFFFFFF).data(data).bytes(), kTruncated},
        {"fmt size past the end", WavBuilder().chunkWithSize("fmt ", fmtData(kSmall), 0x7FFFFFF0).data(data).bytes(), kTruncated},
        {"44-byte header with empty data", canonicalEmpty, kUnsupported},
        {"no data chunk", WavBuilder().fmt(kSmall).chunk("LIST", data).bytes(), kUnsupported},
        {"no fmt chunk", WavBuilder().chunk("LIST", Bytes(16, 0)).data(data).bytes(), kUnsupported},
        {"only a short fmt chunk", WavBuilder().chunk("fmt ", fmtData(kSmall, 14)).data(data).bytes(), kUnsupported},
        {"8-bit PCM", withFormat(pcm(2, 16000, 8), Bytes(2 * kSmallFrames, 128)), kUnsupported},
        {"64-bit PCM", withFormat(pcm(1, 16000, 64), Bytes(8 * kSmallFrames, 0)), kUnsupported},
        {"16-bit float", withFormat(ieee(2, 16000, 16), data), kUnsupported},
        {"24-bit float", withFormat(ieee(1, 16000, 24), Bytes(3 * kSmallFrames, 0)), kUnsupported},
        {"ADPCM tag", withFormat([] { Format f = kSmall; f.tag = 2; return f; }(), data), kUnsupported},
        {"A-law tag", withFormat([] { Format f = pcm(1, 16000, 8); f.tag = 6; return f; }(), Bytes(kSmallFrames, 0)), kUnsupported},
        {"no channels", withFormat(pcm(0, 16000, 16), data), kUnsupported},
        {"three channels", withFormat(pcm(3, 16000, 16), Bytes(6 * kSmallFrames, 0)), kUnsupported},
        {"15999 Hz", withFormat(pcm(2, 15999, 16), data), kUnsupported},
        {"96001 Hz", withFormat(pcm(2, 96001, 16), Bytes(4 * 24001, 0)), kUnsupported},
        {"block align wrong", withFormat(badAlign, data), kUnsupported},
        {"data not whole frames", withFormat(kSmall, Bytes(4 * kSmallFrames + 2, 0)), kUnsupported},
        {"extensible fmt of 24 bytes", withFmtChunk(fmtData(extensible(kPcm, 2, 16000, 16), 24), data), kUnsupported},
        {"extensible fmt of 39 bytes", withFmtChunk(fmtData(extensible(kPcm, 2, 16000, 16), 39), data), kUnsupported},
        {"extensible of unknown sub-format", withFormat(extensible(2, 2, 16000, 16), data), kUnsupported},
        {"extensible nested", withFormat(extensible(kExtensible, 2, 16000, 16), data), kUnsupported},
        {"extensible 24 bits in 32-bit frames", withFormat(extensible(kPcm, 2, 16000, 24, 8), Bytes(8 * kSmallFrames, 0)), kUnsupported},
        {"too short", withFormat(kSmall, Bytes(data.begin(), data.end() - 4)), kBadDuration},
        {"NaN", floatFile(32, 2, {0.0, std::numeric_limits<double>::quiet_NaN()}), kBadValues},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseError(c.file), c.message);
    }
}

TEST(WavReader, ChecksTheLengthLimitOfSixtyFourMebibytes)
{
    // A valid second of audio padded by an unknown chunk to exactly the limit.
    const size_t limit = 64u * 1024u * 1024u;
    const Format f = pcm(1, 16000, 16);
    const Bytes samples = encodeSamples(f, std::vector<double>(16000, 0.5));
    // fixed = 12 (RIFF) + 24 (fmt) + 8 + 32000 (data) + 8 (JUNK header) = 32052. The JUNK body
    // then fills the file to exactly 67108864 bytes.
    const size_t fixed = 12 + (8 + 16) + (8 + samples.size()) + 8;
    Bytes file = WavBuilder().fmt(f).chunk("JUNK", Bytes(limit - fixed, 0)).data(samples).bytes();
    ASSERT_EQ(file.size(), limit);
    EXPECT_EQ(parseError(file), "");

    const std::string path = tempPath("limit.wav");
    ASSERT_TRUE(writeFile(path, file));
    EXPECT_EQ(readError(path), "");

    // One byte over the limit is refused by length, both in memory and from disk.
    file.push_back(0);
    EXPECT_EQ(parseError(file), kBadLength);
    ASSERT_TRUE(writeFile(path, file));
    EXPECT_EQ(readError(path), kBadLength);
    std::remove(path.c_str());
}

TEST(WavReader, RefusesAMinuteOfStereoDoublesAtNinetySixKilohertzByLength)
{
    // 60 s x 96000 x 2 x 8 bytes is beyond the limit; the file is sparse, so nothing is written.
    const std::string path = tempPath("huge.wav");
    Bytes header = WavBuilder().fmt(ieee(2, 96000, 64)).bytes();
    ASSERT_TRUE(writeFile(path, header));
    // Extends the file to the header, plus a data header, plus 60*96000*16 = 92,160,000 bytes of
    // zeros, about 88 MiB. It must be refused by its size alone.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(header.size() + 8 + 60ull * 96000 * 16)), 0);
    EXPECT_EQ(readError(path), kBadLength);
    std::remove(path.c_str());
}

TEST(WavReader, ReadsFilesByUtf8Path)
{
    const Bytes file = smallSamples();
    // The file name holds multi-byte UTF-8 sequences, to check reading by a UTF-8 path.
    const std::string path = tempPath("ritmo \xC3\xB1" "and\xC3\xBA \xE2\x99\xAA.wav");
    ASSERT_TRUE(writeFile(path, file));
    const ensemble::Audio fromFile = readWavFile(path);
    EXPECT_EQ(fromFile.samples, parseWavBytes(file).samples);
    EXPECT_EQ(fromFile.sampleRate, 16000u);
    std::remove(path.c_str());

    // Once the file is removed, and for an empty path, the open fails with kCannotOpen.
    EXPECT_EQ(readError(path), kCannotOpen);
    EXPECT_EQ(readError(""), kCannotOpen);

    struct Case {
        const char* name;
        Bytes file;
        const std::string& message;
    };
    Bytes cut = file;
    cut.resize(100);
    // From disk, each of these bytes must give the same message parseWavBytes gives in memory.
    const Case cases[] = {
        {"empty file", Bytes(), kBadLength},
        {"43 bytes", Bytes(file.begin(), file.begin() + 43), kBadLength},
        {"text file", Bytes(200, 'a'), kNotWav},
        {"cut file", cut, kTruncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path, c.file));
        EXPECT_EQ(readError(path), c.message);
        std::remove(path.c_str());
    }
}

TEST(WavReader, EveryPrefixAndMutationEndsInAResultOrAMessage)
{
    // Extra chunks around the data put every kind of header inside the cuts.
    const Format f = extensible(kFloat, 2, 16000, 32);
    const Bytes samples = encodeSamples(f, std::vector<double>(2 * kSmallFrames, 0.5));
    const Bytes file = WavBuilder()
                           .chunk("LIST", Bytes{'a', 'b', 'c'})
                           .fmt(f)
                           .chunk("fact", Bytes(4, 1))
                           .data(samples)
                           .chunk("JUNK", Bytes(5, 2))
                           .bytes();
    // Any refusal must be one of the seven known messages. Any success must be a whole result: an
    // even sample count, at least a quarter second of frames, and every value within ±8.
    auto check = [](const Bytes& bytes) {
        const std::string error = parseError(bytes);
        if (!error.empty()) {
            EXPECT_EQ(kAllMessages.count(error), 1u) << error;
            return;
        }
        // A result is always whole: every frame the data chunk holds, all in range.
        const ensemble::Audio audio = parseWavBytes(bytes);
        EXPECT_EQ(audio.samples.size() % 2, 0u);
        EXPECT_GE(audio.frameCount(), audio.sampleRate / 4);
        for (float v : audio.samples)
            ASSERT_TRUE(std::fabs(v) <= 8.0f);
    };
    // Every prefix up to 200 bytes puts each header inside some cut; the last 64 prefixes cut into
    // the tail of the file.
    for (size_t length = 0; length <= 200; ++length)
        check(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
    for (size_t length = file.size() - 64; length < file.size(); ++length)
        check(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));

    // A fixed seed makes the 3000 mutations the same on each run.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes mutated = file;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < flips; ++k) {
            // Mostly the headers, sometimes anywhere.
            const size_t at = random() % 4 != 0 ? random() % 120 : random() % mutated.size();
            mutated[at] = static_cast<uint8_t>(random());
        }
        check(mutated);
    }
}
