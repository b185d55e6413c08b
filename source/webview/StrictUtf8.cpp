/*
 * Walks the bytes one sequence at a time up to the first zero byte. The lead byte fixes the
 * sequence's length and the range of its second byte; the bytes after that need only be
 * continuation bytes.
 */
#include "webview/StrictUtf8.h"

namespace nimbravesk
{
bool isStrictUtf8 (const char* data, std::size_t numBytes) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    std::size_t i = 0;

    while (i < numBytes && bytes[i] != 0)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // Length of the sequence and the allowed range of its second byte (RFC 3629, section 4).
        std::size_t length = 0;
        // The narrowed second byte does the finer checks: E0 80 80 (overlong) fails as low is A0,
        // and ED A0 80 (U+D800) fails as high is 9F.
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead == 0xe0)
            length = 3, low = 0xa0;
        else if ((lead >= 0xe1 && lead <= 0xec) || lead == 0xee || lead == 0xef)
            length = 3;
        else if (lead == 0xed)
            length = 3, high = 0x9f;
        else if (lead == 0xf0)
            length = 4, low = 0x90;
        else if (lead >= 0xf1 && lead <= 0xf3)
            length = 4;
        else if (lead == 0xf4)
            length = 4, high = 0x8f;
        else
            return false;

        // Must precede the reads of bytes[i + 1] and beyond; the subtraction cannot wrap because i
        // < numBytes.
        if (numBytes - i < length)
            return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf)
                return false;

        i += length;
    }
    return true;
}
} // namespace nimbravesk
