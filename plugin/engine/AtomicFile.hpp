// Writing a file so that it is either replaced whole or left as it was, and
// telling whether two paths name one file. Paths are UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace beatloom {

// Writes bytes to a temporary file beside destination, flushes it to the disk
// and moves it over destination in one step. After any failure destination
// holds its old bytes and the temporary file is gone. Throws
// std::runtime_error with the user's sentence.
void writeFileAtomically(const std::string& destination, const std::vector<uint8_t>& bytes);

// The same, with the one write call made through write (std::fwrite's shape),
// so a short write can be exercised.
using FileWriteFunction = size_t (*)(const void* data, size_t size, std::FILE* file);
void writeFileAtomically(const std::string& destination, const std::vector<uint8_t>& bytes,
                         FileWriteFunction write);

// True when both paths name one existing file (however spelled), or are the
// same non-empty text. Every file-system problem reads as false.
bool isSameFile(const std::string& first, const std::string& second);

// True when path ends in ".mid", in any letter case.
bool hasMidiExtension(const std::string& path);

// True when nothing exists at path yet, or the file there begins with "MThd";
// false for anything else (another kind of file, a folder, no access).
bool isReplaceableMidiDestination(const std::string& path);

} // namespace beatloom
