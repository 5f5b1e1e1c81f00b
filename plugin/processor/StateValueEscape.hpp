// State values carried from the editor to the processor.
//
// The VST3 layer moves editor state values as 16-bit text that keeps ASCII
// only, so a path such as "Música/ñandú.mid" would arrive altered. The editor
// therefore sends a value holding other bytes escaped: an ESC character, then
// the bytes with '%' and every byte above 127 written as %XX. The processor
// undoes it on arrival and stores and saves the plain UTF-8 text.
#pragma once

#include <string>

namespace beatloom {

std::string escapeStateValue(const std::string& value);
std::string unescapeStateValue(const std::string& value);

} // namespace beatloom
