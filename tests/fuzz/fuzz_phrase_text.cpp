// Phrase text: any bytes either read whole or throw; a text that reads
// writes back to a text that reads to the same text again.
#include "PhraseText.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    beatloom::Phrase phrase;
    try {
        phrase = beatloom::parsePhraseText(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string written = beatloom::writePhraseText(phrase);
    beatloom::Phrase again;
    try {
        again = beatloom::parsePhraseText(written);
    } catch (const std::runtime_error&) {
        std::abort(); // the writer's own text must read
    }
    if (beatloom::writePhraseText(again) != written)
        std::abort();
    return 0;
}
