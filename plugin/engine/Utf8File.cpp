/*
 * Opens files named by UTF-8 paths and converts UTF-8 to UTF-16. On Windows the path goes through
 * the system's UTF-8 conversion and _wfopen; elsewhere fopen takes the path bytes unchanged, and
 * utf8ToWide is a hand-written decoder that puts U+FFFD in place of malformed input. Both openers
 * open in binary only: reading when the mode begins with 'r', writing otherwise.
 */
#include "Utf8File.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace beatloom {

#ifdef _WIN32

std::u16string utf8ToWide(const std::string& text)
{
    // With -1 as the length, the first call returns the needed size including the terminating
    // zero.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return std::u16string();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1)); // drop the terminating zero
    // On Windows wchar_t is 16 bits, so the copy goes unit for unit.
    return std::u16string(wide.begin(), wide.end());
}

std::FILE* openUtf8File(const std::string& path, const char* mode)
{
    const std::u16string wide = utf8ToWide(path);
    const wchar_t* wideMode = (mode != nullptr && mode[0] == 'r') ? L"rb" : L"wb";
    return _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), wideMode);
}

#else

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Length of the sequence a lead byte announces, 0 for a byte that cannot lead.
int sequenceLength(unsigned char lead)
{
    // Continuation bytes, C0, C1 and F5 to FF cannot lead, so they give 0.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

} // namespace

std::u16string utf8ToWide(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const int length = sequenceLength(lead);
        if (length == 1) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // A bad lead, or a sequence cut off by the end of the text, gives one replacement and
        // moves on by one byte.
        if (length == 0 || i + static_cast<size_t>(length) > text.size()) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead: mask 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        char32_t cp = lead & (0xFF >> (length + 1));
        int taken = 1;
        for (; taken < length; ++taken) {
            const unsigned char c = static_cast<unsigned char>(text[i + taken]);
            if ((c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Two-byte overlongs cannot occur because the lead range starts at C2; E0 80 80 decodes to
        // 0 and is caught here.
        const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        if (taken < length || overlong || surrogate || cp > 0x10FFFF) {
            out.push_back(kReplacement);
            // Only the lead and the valid continuation bytes are skipped, so the byte that broke
            // the sequence is read again as a new lead.
            i += static_cast<size_t>(taken);
            continue;
        }
        // U+1F600 gives 0xF600 after the subtraction, then 0xD800 + 0x3D = 0xD83D and 0xDC00 +
        // 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<size_t>(length);
    }
    return out;
}

// POSIX file names are bytes: the UTF-8 text is the name itself.
std::FILE* openUtf8File(const std::string& path, const char* mode)
{
    // An empty path opens nothing and returns null.
    if (path.empty())
        return nullptr;
    const char* rawMode = (mode != nullptr && mode[0] == 'r') ? "rb" : "wb";
    return std::fopen(path.c_str(), rawMode);
}

#endif

} // namespace beatloom
