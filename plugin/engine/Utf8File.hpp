// The one way the engine opens a file named by UTF-8 text.
#pragma once

#include <cstdio>
#include <string>

namespace beatloom {

// Opens for raw bytes: "rb" when mode begins with 'r', "wb" otherwise.
// Returns null when the file cannot be opened; reports nothing itself.
std::FILE* openUtf8File(const std::string& path, const char* mode);

// UTF-8 to UTF-16; malformed input becomes U+FFFD instead of failing.
std::u16string utf8ToWide(const std::string& text);

} // namespace beatloom
