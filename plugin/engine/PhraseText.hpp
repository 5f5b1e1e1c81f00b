// The one text form of a phrase: a header line, then one line per note.
#pragma once

#include "Records.hpp"

#include <string>

namespace beatloom {

// Header "tempo numerator denominator count", then "start length pitch
// velocity channel id flag" per note; reals with 12 significant digits,
// always with a full stop. The remarks are not written.
std::string writePhraseText(const Phrase& phrase);

// Throws std::runtime_error with the user's sentence; returns a new phrase
// only when the whole text reads and every value is in range.
Phrase parsePhraseText(const std::string& text);

} // namespace beatloom
