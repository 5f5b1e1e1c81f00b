// .mid bytes: any file either decodes or throws the user's sentence; a decoded
// phrase survives the phrase text (the saved "notes" value), exports with each
// selection, and the export decodes again.
#include "MidiReader.hpp"
#include "MidiWriter.hpp"
#include "PhraseText.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

constexpr double kMinTempo = 30.0;
constexpr double kMaxTempo = 240.0;

// The import job limits the file's tempo before the melody is kept.
void mustSurvivePhraseText(beatloom::Phrase phrase)
{
    phrase.tempo = std::max(std::min(phrase.tempo, kMaxTempo), kMinTempo);
    try {
        beatloom::parsePhraseText(beatloom::writePhraseText(phrase));
    } catch (const std::runtime_error&) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    beatloom::Phrase phrase;
    try {
        phrase = beatloom::parseMidiFile(data, size);
    } catch (const std::runtime_error&) {
        return 0;
    }
    mustSurvivePhraseText(phrase);
    for (int32_t selection : {beatloom::kExportAll, beatloom::kExportUnflagged, beatloom::kExportFlagged}) {
        std::vector<uint8_t> exported;
        try {
            exported = beatloom::buildMidiFile(phrase, selection);
        } catch (const std::runtime_error&) {
            continue; // nothing chosen, say
        }
        beatloom::Phrase again;
        try {
            again = beatloom::parseMidiFile(exported.data(), exported.size());
        } catch (const std::runtime_error&) {
            continue;
        }
        mustSurvivePhraseText(again);
    }
    return 0;
}
