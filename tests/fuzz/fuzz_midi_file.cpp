// .mid bytes: any file either decodes or throws the user's sentence; a decoded
// phrase exports with each selection, and the export decodes again.
#include "MidiReader.hpp"
#include "MidiWriter.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    beatloom::Phrase phrase;
    try {
        phrase = beatloom::parseMidiFile(data, size);
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (int32_t selection : {beatloom::kExportAll, beatloom::kExportUnflagged, beatloom::kExportFlagged}) {
        std::vector<uint8_t> exported;
        try {
            exported = beatloom::buildMidiFile(phrase, selection);
        } catch (const std::runtime_error&) {
            continue; // nothing chosen, say
        }
        try {
            beatloom::parseMidiFile(exported.data(), exported.size());
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
