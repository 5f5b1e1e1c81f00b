/*
 * Tests the plain-text form of a phrase. writePhraseText emits a header of tempo, numerator,
 * denominator and note count, then one line of seven fields per note. parsePhraseText reads that
 * text back, or throws std::runtime_error with one of a few fixed messages. The cases fix which
 * header and note values pass, the two-million-byte limit, that any whitespace separates fields,
 * and that numbers are written with twelve significant digits and no locale decimal comma, so a
 * round trip gives the same text again. The last two tests cover openUtf8File and utf8ToWide.
 */
#include "PhraseText.hpp"
#include "Utf8File.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace beatloom;

namespace {

// Returns the message of the runtime_error that parsePhraseText throws, or an empty string when
// the text parses, so a table case can be checked with one string comparison.
std::string parseError(const std::string& text)
{
    try {
        parsePhraseText(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Messages for a refused header or note count and for a refused note; every table case expects one
// of these, or an empty string when the text is accepted.
const char* const kBadHeader = "Estado MIDI no valido.";
const char* const kBadNote = "Nota de estado no valida.";

} // namespace

TEST(PhraseText, NewPhraseWritesOneHeaderLine)
{
    // A default Phrase writes as tempo 100, 4/4 and zero notes. Remarks are not part of the text,
    // so a parse gives them back empty.
    EXPECT_EQ(writePhraseText(Phrase{}), "100 4 4 0\n");
    const Phrase parsed = parsePhraseText("100 4 4 0\n");
    EXPECT_TRUE(parsed.notes.empty());
    EXPECT_EQ(parsed.tempo, 100.0);
    EXPECT_EQ(parsed.numerator, 4);
    EXPECT_EQ(parsed.denominator, 4);
    EXPECT_TRUE(parsed.remarks.empty());
}

TEST(PhraseText, WritesTwelveSignificantDigits)
{
    Phrase p;
    p.tempo = 120.5;
    // The written note line keeps the initializer's order: start, length, pitch, velocity,
    // channel, id, flag.
    p.notes.push_back({0.5, 1.0 / 3.0, 60, 100, 0, 7, 1});
    p.notes.push_back({1e-05, 1.0 / 960.0, 127, 1, 15, 65535, 0});
    // Remarks are set only to show they never reach the text: the expected output ends after the
    // two note lines.
    p.remarks = "Nunca se escribe. ";
    // One third prints as 0.333333333333 and 1/960 as 0.00104166666667, twelve significant digits
    // each; 1e-05 keeps its exponent form.
    EXPECT_EQ(writePhraseText(p),
              "120.5 4 4 2\n"
              "0.5 0.333333333333 60 100 0 7 1\n"
              "1e-05 0.00104166666667 127 1 15 65535 0\n");
}

TEST(PhraseText, AcceptsAndRefusesTexts)
{
    struct Case {
        const char* text;
        const char* error; // empty: accepted
    };
    // Header bounds shown here: tempo from 30 to 240 inclusive and finite, numerator from 1 to 32,
    // denominators 1, 4 and 32 pass while 3 and 64 fail, and a count of 8193 or below zero is
    // refused. Fewer than two numbers in the header also fails, and text left after the counted
    // notes is ignored.
    const Case cases[] = {
        {"30 4 4 0", ""},
        {"240 4 4 0", ""},
        {"100 1 1 0", ""},
        {"100 32 32 0", ""},
        {"100 4 4 1 255 1 60 100 0 0 0", ""},          // ends exactly on beat 256
        {"100\t4\r\n4\n\n1\n0 1 60 100 9 0 1", ""},      // any whitespace, drum channel
        {"100 4 4 0 garbage after the count", ""},
        {"29.9 4 4 0", kBadHeader},
        {"240.1 4 4 0", kBadHeader},
        {"inf 4 4 0", kBadHeader},
        {"nan 4 4 0", kBadHeader},
        {"1e999 4 4 0", kBadHeader},
        {"100 4 4 8193", kBadHeader},
        {"100 0 4 0", kBadHeader},
        {"100 33 4 0", kBadHeader},
        {"100 4 3 0", kBadHeader},
        {"100 4 64 0", kBadHeader},
        {"100 4 4 -1", kBadHeader},
        {"100 99999999999 4 0", kBadHeader},
        {"", kBadHeader},
        {"100 4", kBadHeader},
        {"100 4 4 2 0 1 60 100 0 0 0", kBadNote},
        {"100 4 4 1 0 0 60 100 0 0 0", kBadNote},
        {"100 4 4 1 0 1 60 0 0 0 0", kBadNote},
        {"100 4 4 1 0 1 60 100 16 0 0", kBadNote},
        {"100 4 4 1 0 1 128 100 0 0 0", kBadNote},
        {"100 4 4 1 0 1 60 100 0 65536 0", kBadNote},
        {"100 4 4 1 0 1 60 100 0 -1 0", kBadNote},
        {"100 4 4 1 0 1 60 100 0 0 2", kBadNote},
        {"100 4 4 1 -0.5 1 60 100 0 0 0", kBadNote},
        {"100 4 4 1 255.5 1 60 100 0 0 0", kBadNote},
        {"100 4 4 1 0 nan 60 100 0 0 0", kBadNote},
        {"100 4 4 1 0 1 sixty 100 0 0 0", kBadNote},
    };
    // Note rules shown above: the count must match the notes present, and the length must be above
    // zero. Velocity must be at least 1, channel from 0 to 15, pitch at most 127, id from 0 to
    // 65535 and flag 0 or 1. A start below zero is refused, and so is any note that ends after
    // beat 256, such as 255.5 plus 1.
    for (const Case& c : cases)
        EXPECT_EQ(parseError(c.text), c.error) << "text: " << c.text;
}

TEST(PhraseText, SizeLimitIsTwoMillionBytes)
{
    // The limit covers the whole text, header included: exactly 2,000,000 bytes parse. One more
    // byte gives the size message, even though the padding is only whitespace that would otherwise
    // be ignored.
    std::string text = "100 4 4 0\n";
    text.resize(2000000, ' ');
    EXPECT_NO_THROW(parsePhraseText(text));
    text.push_back(' ');
    EXPECT_EQ(parseError(text), "Estado demasiado grande.");
}

TEST(PhraseText, KeepsDuplicateIdsAndOrderAsWritten)
{
    // Two notes share id 5, and the later start is written first. The parser neither refuses the
    // duplicate id nor sorts the notes by start.
    const Phrase p = parsePhraseText("100 4 4 2\n2 1 60 100 0 5 0\n1 1 62 100 0 5 0\n");
    ASSERT_EQ(p.notes.size(), 2u);
    EXPECT_EQ(p.notes[0].id, 5u);
    EXPECT_EQ(p.notes[1].id, 5u);
    EXPECT_EQ(p.notes[0].start, 2.0);
    EXPECT_EQ(p.notes[1].start, 1.0);
}

TEST(PhraseText, RoundTripKeepsIntegersAndTwelveDigitsInAnyLocale)
{
    // A decimal-comma locale must not change the text; skip the locale part
    // where the machine has none.
    const char* const commaLocales[] = {"de_DE.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8"};
    // Takes the first comma-decimal locale the system has. If it has none, the round trip still
    // runs in the current locale.
    for (const char* name : commaLocales)
        if (std::setlocale(LC_ALL, name) != nullptr)
            break;

    // A fixed seed makes the 200 random phrases the same on each run.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        Phrase p;
        p.tempo = std::uniform_real_distribution<double>(30.0, 240.0)(rng);
        p.numerator = std::uniform_int_distribution<int>(1, 32)(rng);
        // The denominator is 1, 2, 4, 8, 16 or 32.
        p.denominator = 1 << std::uniform_int_distribution<int>(0, 5)(rng);
        const int count = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int i = 0; i < count; ++i) {
            Note n;
            // A start of at most 200 plus a length of at most 50 ends by beat 250, inside the
            // 256-beat limit, so every random note is valid.
            n.start = std::uniform_real_distribution<double>(0.0, 200.0)(rng);
            n.length = std::uniform_real_distribution<double>(1.0 / 960.0, 50.0)(rng);
            n.pitch = std::uniform_int_distribution<int>(0, 127)(rng);
            n.velocity = std::uniform_int_distribution<int>(1, 127)(rng);
            n.channel = std::uniform_int_distribution<int>(0, 15)(rng);
            n.id = std::uniform_int_distribution<uint32_t>(0, 65535)(rng);
            n.flag = std::uniform_int_distribution<uint32_t>(0, 1)(rng);
            p.notes.push_back(n);
        }
        const std::string text = writePhraseText(p);
        // A comma would mean the number formatting followed the locale instead of always using a
        // point.
        ASSERT_EQ(text.find(','), std::string::npos) << text;
        const Phrase back = parsePhraseText(text);
        ASSERT_EQ(back.notes.size(), p.notes.size());
        // Twelve significant digits leave a relative error of about 5e-12, inside the 1e-11
        // tolerance; integer fields must match exactly.
        EXPECT_NEAR(back.tempo, p.tempo, std::fabs(p.tempo) * 1e-11);
        EXPECT_EQ(back.numerator, p.numerator);
        EXPECT_EQ(back.denominator, p.denominator);
        for (size_t i = 0; i < p.notes.size(); ++i) {
            const Note& a = p.notes[i];
            const Note& b = back.notes[i];
            EXPECT_NEAR(b.start, a.start, std::fabs(a.start) * 1e-11);
            EXPECT_NEAR(b.length, a.length, std::fabs(a.length) * 1e-11);
            EXPECT_EQ(b.pitch, a.pitch);
            EXPECT_EQ(b.velocity, a.velocity);
            EXPECT_EQ(b.channel, a.channel);
            EXPECT_EQ(b.id, a.id);
            EXPECT_EQ(b.flag, a.flag);
        }
        // Writing the parsed phrase must reproduce the text, so the rounding settles after a
        // single pass.
        EXPECT_EQ(writePhraseText(back), text);
    }
    // Restores the C locale so later tests do not inherit a comma locale.
    std::setlocale(LC_ALL, "C");
}

TEST(PhraseText, ANoteEndingOnTheLastBeatSurvivesTheRoundTrip)
{
    // Twelve digits round this start up; the note must still come back.
    Phrase p;
    // At twelve digits this start rounds up to 250.12345679, and its length 5.876543210377 rounds
    // up to 5.87654321038. Their sum, about 256.00000000038, lies just past the last beat.
    const double start = 250.123456789623;
    p.notes.push_back({start, 256.0 - start, 60, 100, 0, 0, 0});
    const Phrase back = parsePhraseText(writePhraseText(p));
    ASSERT_EQ(back.notes.size(), 1u);
    // The note only has to come back ending no later than beat 256 with nearly its full length,
    // while a clear overrun such as 255 plus 1.00001 is still refused.
    EXPECT_LE(back.notes[0].start + back.notes[0].length, 256.0);
    EXPECT_GT(back.notes[0].length, 5.8);
    EXPECT_EQ(parseError("100 4 4 1 255 1.00001 60 100 0 0 0"), kBadNote);
}

TEST(PhraseText, OneLineOrManyLinesParseAlike)
{
    // The same two notes, written once on one line and once one field per line; the rewritten
    // texts must match, so line breaks carry no meaning.
    const Phrase a = parsePhraseText("100 4 4 2 0 1 60 100 0 0 0 1 0.5 62 90 1 1 0");
    const Phrase b = parsePhraseText("100\n4\n4\n2\n0\n1\n60\n100\n0\n0\n0\n1\n0.5\n62\n90\n1\n1\n0\n");
    EXPECT_EQ(writePhraseText(a), writePhraseText(b));
}

TEST(Utf8File, OpensNonAsciiNamesAndRefusesMissingOnes)
{
    // The file name holds multi-byte UTF-8 sequences, placed in the build directory.
    const std::string path = std::string(BEATLOOM_BINARY_DIR) + "/M\xC3\xBAsica \xC3\xB1" "and\xC3\xBA.bin";
    std::FILE* out = openUtf8File(path, "w");
    ASSERT_NE(out, nullptr);
    // Writes a CR LF pair. Reading back the same four bytes shows that neither "w" nor "r"
    // translates newlines.
    std::fputs("a\r\nb", out);
    std::fclose(out);
    std::FILE* in = openUtf8File(path, "r");
    ASSERT_NE(in, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 4u); // raw bytes, no translation
    std::fclose(in);
    EXPECT_EQ(std::string(buffer, 4), "a\r\nb");
    ::unlink(path.c_str());

    // An empty path and the path just unlinked both give a null handle rather than an exception.
    EXPECT_EQ(openUtf8File("", "rb"), nullptr);
    EXPECT_EQ(openUtf8File(path, "rb"), nullptr);
}

TEST(Utf8File, WideConversionReplacesMalformedBytes)
{
    // A two-byte sequence becomes one UTF-16 unit, and a four-byte sequence becomes a surrogate
    // pair.
    EXPECT_EQ(utf8ToWide("a\xC3\xB1z"), u"a\u00F1z");
    EXPECT_EQ(utf8ToWide("\xF0\x9F\x8E\xB5"), u"\U0001F3B5");
    // A stray 0xFF, a lead byte cut short and an overlong three-byte form each become U+FFFD; the
    // overlong form may give several of them, each one U+FFFD. Empty input gives empty output.
    EXPECT_EQ(utf8ToWide("a\xFFz"), u"a\uFFFDz");
    EXPECT_EQ(utf8ToWide("\xC3"), u"\uFFFD");
    const std::u16string overlong = utf8ToWide("\xE0\x80\x80");
    ASSERT_FALSE(overlong.empty());
    for (char16_t unit : overlong)
        EXPECT_EQ(unit, u'\uFFFD');
    EXPECT_EQ(utf8ToWide(""), u"");
}
