/*
 * Turns a phrase into whitespace-separated text and back. Both directions use the classic locale,
 * so the decimal point is a full stop whatever the user's locale. parsePhraseText reads the header
 * and checks its ranges, then reads exactly count notes and checks each one. An end that rounding
 * pushed just past 256 beats is cut back to that beat. Text after the last note is never read.
 */
#include "PhraseText.hpp"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace beatloom {

namespace {

// Text longer than 2000000 bytes is refused before any parsing.
constexpr size_t kMaxPhraseTextBytes = 2000000;
// Twelve digits can round a note that ends exactly on the last beat to end a
// hair after it; such a note is taken back as ending on that beat.
constexpr double kEndRoundingSlack = 1e-9;

// A missing or non-numeric field sets failbit, which is reported as false.
template <typename T>
bool readField(std::istream& in, T& value)
{
    in >> value;
    return !in.fail();
}

bool validDenominator(int32_t d)
{
    return d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 32;
}

} // namespace

std::string writePhraseText(const Phrase& phrase)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Twelve significant digits: a start of 1/3 is written as 0.333333333333.
    out << std::setprecision(12);
    out << phrase.tempo << ' ' << phrase.numerator << ' ' << phrase.denominator << ' '
        << static_cast<unsigned long long>(phrase.notes.size()) << '\n';
    for (const Note& n : phrase.notes)
        out << n.start << ' ' << n.length << ' ' << n.pitch << ' ' << n.velocity << ' ' << n.channel
            << ' ' << n.id << ' ' << n.flag << '\n';
    return out.str();
}

Phrase parsePhraseText(const std::string& text)
{
    if (text.size() > kMaxPhraseTextBytes)
        throw std::runtime_error("Estado demasiado grande.");

    std::istringstream in(text);
    in.imbue(std::locale::classic());

    Phrase phrase;
    double tempo = 0.0;
    int32_t numerator = 0;
    int32_t denominator = 0;
    unsigned long long count = 0;
    // Stops at the first field that fails to read.
    const bool headerRead = readField(in, tempo) && readField(in, numerator) &&
                            readField(in, denominator) && readField(in, count);
    // The count is checked before reserve, so the reservation never exceeds 8192 notes.
    if (!headerRead || !std::isfinite(tempo) || tempo < 30.0 || tempo > 240.0 || numerator < 1 ||
        numerator > 32 || !validDenominator(denominator) || count > kMaxPhraseNotes)
        throw std::runtime_error("Estado MIDI no valido.");
    phrase.tempo = tempo;
    phrase.numerator = numerator;
    phrase.denominator = denominator;

    phrase.notes.reserve(static_cast<size_t>(count));
    for (unsigned long long i = 0; i < count; ++i) {
        Note n;
        const bool noteRead = readField(in, n.start) && readField(in, n.length) &&
                              readField(in, n.pitch) && readField(in, n.velocity) &&
                              readField(in, n.channel) && readField(in, n.id) && readField(in, n.flag);
        const bool inRange = noteRead && std::isfinite(n.start) && n.start >= 0.0 &&
                             std::isfinite(n.length) && n.length > 0.0 &&
                             n.start + n.length <= kMaxPhraseBeats + kEndRoundingSlack && n.pitch >= 0 && n.pitch <= 127 &&
                             n.velocity >= 1 && n.velocity <= 127 && n.channel >= 0 && n.channel <= 15 &&
                             n.id <= kMaxNoteId && n.flag <= 1;
        if (!inRange)
            throw std::runtime_error("Nota de estado no valida.");
        // A start of 255.5 with length 0.500000000001 comes back with length 0.5.
        if (n.start + n.length > kMaxPhraseBeats)
            n.length = kMaxPhraseBeats - n.start;
        // A start of exactly 256 with a length of 1e-10 passes the slack test but is cut to zero
        // length, and is refused here.
        if (!(n.length > 0.0))
            throw std::runtime_error("Nota de estado no valida.");
        phrase.notes.push_back(n);
    }
    return phrase;
}

} // namespace beatloom
