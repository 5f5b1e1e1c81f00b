// The processor's three texts (info, view, drums) taken into the editor state
// through the protocol's readers. The state changes only when the whole text
// reads and every number in it is finite.
#pragma once

#include "EditorState.hpp"

#include <string>

namespace beatloom {

inline const char* const kViewUnreadableMessage = "No se pudo leer la vista de notas.";

// Status, dirty flag, note count, position, mode, bars, tempo, record, play and
// the status message. Returns true when the text was taken.
bool readInfoText(EditorState& state, const std::string& text);

// The source phrase, "LOCKS " with the lock list, "\nVIEW\n", then the shown
// view's phrase. A text that cannot be split changes nothing and says nothing;
// a phrase that does not read changes nothing and sets kViewUnreadableMessage.
bool parseViewText(EditorState& state, const std::string& text);

// Loop length, hit count and the four drum settings, one line per folded hit,
// then the drum-loop name. Returns true when the text was taken.
bool readDrumsText(EditorState& state, const std::string& text);

} // namespace beatloom
