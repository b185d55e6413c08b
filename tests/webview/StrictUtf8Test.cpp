/*
 * Runs isStrictUtf8 over a table of byte strings, each with the verdict it must get, then over one
 * character under different lengths. The valid rows sit on the edges of the ranges for one to four
 * bytes, and many of the malformed rows lie just past them. Each failure prints the row's name,
 * since the bytes may not be printable.
 */
#include <gtest/gtest.h>

#include "webview/StrictUtf8.h"

#include <string>

TEST (StrictUtf8, AcceptsWellFormedTextAndRejectsEveryMalformedKind)
{
    struct Case
    {
        const char* name;
        // A std::string carries its own length, so the row with a zero byte inside can pass 4 to
        // the constructor and keep the 0xFF after it. Built from the bare literal it would end at
        // "ok" and test nothing.
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        { "empty", "", true },
        { "ASCII", "<PARAM id=\"drive\"/>", true },
        { "U+0080, the first two-byte character", "\xc2\x80", true },
        { "U+07FF, the last two-byte character", "\xdf\xbf", true },
        { "U+0800, the first three-byte character", "\xe0\xa0\x80", true },
        { "U+D7FF, just below the surrogates", "\xed\x9f\xbf", true },
        { "U+E000, just above the surrogates", "\xee\x80\x80", true },
        { "U+FFFF", "\xef\xbf\xbf", true },
        { "U+10000, the first four-byte character", "\xf0\x90\x80\x80", true },
        { "U+10FFFF, the last character", "\xf4\x8f\xbf\xbf", true },
        { "text after a zero byte is not read", std::string ("ok\0\xff", 4), true },
        { "lone continuation byte", "a\x80z", false },
        { "0xFF", "\xff", false },
        { "0xFE", "\xfe", false },
        { "overlong two-byte form of '/'", "\xc0\xaf", false },
        { "overlong two-byte form with 0xC1", "\xc1\xb2", false },
        { "overlong three-byte form", "\xe0\x9f\xbf", false },
        { "overlong four-byte form", "\xf0\x8f\xbf\xbf", false },
        { "surrogate U+D800", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "five-byte lead", "\xf8\x88\x80\x80\x80", false },
        { "lead followed by ASCII", "\xc3(", false },
        { "three-byte sequence cut off by the end", "ab\xe2\x82", false },
        { "four-byte sequence cut off by the end", "\xf0\x9f\x98", false },
        { "bad third byte", "\xe2\x82(", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (nimbravesk::isStrictUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << c.name;

    // The length bounds the check: a sequence reaching past it is cut off, whatever follows.
    const std::string euro = "\xe2\x82\xac";
    // The euro sign takes three bytes. With a length of 2 the check sees a lead and one
    // continuation byte and must refuse them, although the third byte is there in memory; with a
    // length of 0 it sees empty text, which is valid.
    EXPECT_TRUE (nimbravesk::isStrictUtf8 (euro.data(), 3));
    EXPECT_FALSE (nimbravesk::isStrictUtf8 (euro.data(), 2));
    EXPECT_TRUE (nimbravesk::isStrictUtf8 (euro.data(), 0));
}
