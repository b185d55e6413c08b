/*
 * Checks how request paths turn into page resources, using small zip archives built in memory.
 * makeZip produces the bytes, a PageArchive is opened on them, and serve answers a path with data
 * and a MIME type or with nothing. An exact entry name is served as it is, a name without a dot
 * falls back to index.html, and any other name finds nothing. An unreadable archive answers root
 * requests with a substitute document instead. The last tests go through resourceProvider, whose
 * expected answer depends on whether a web archive was compiled in.
 */
#include <gtest/gtest.h>

#include "editor/PageResources.h"

#include <memory>

using nimbravesk::resources::mimeTypeForExtension;
using nimbravesk::resources::notBuiltDocument;
using nimbravesk::resources::PageArchive;

namespace
{
struct Entry
{
    const char* name;
    juce::String content;
    int compressionLevel; // 0 = stored
};

// Level 0 entries are stored and level 9 entries deflated, so one archive can exercise both ways
// of reading. The returned block owns the finished zip.
juce::MemoryBlock makeZip (std::initializer_list<Entry> entries)
{
    juce::ZipFile::Builder builder;
    // The builder owns the streams and reads them only in writeToStream; passing true gives each
    // stream its own copy of the text. The fixed time keeps the archive bytes the same from run to
    // run.
    for (const auto& e : entries)
        builder.addEntry (new juce::MemoryInputStream (e.content.toRawUTF8(), e.content.getNumBytesAsUTF8(), true),
                          e.compressionLevel, e.name, juce::Time (2024, 0, 1, 0, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// The length is passed explicitly because the resource data carries no terminating zero.
juce::String text (const nimbravesk::webview::Resource& r)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), (int) r.data.size());
}

const juce::String kIndex = "<!doctype html><title>page</title>";
// 9200 bytes of one repeated line compress well, so an entry returned still deflated, or cut
// short, could not match.
const juce::String kScript = juce::String::repeatedString ("console.log('nimbra');\n", 400);

// Members are initialised in order of declaration, so bytes has to stay above archive, which is
// built from its pointer and size.
class ServedArchive : public ::testing::Test
{
protected:
    juce::MemoryBlock bytes = makeZip ({ { "index.html", kIndex, 9 },
                                         { "assets/index-qT6QCEJW.js", kScript, 9 },
                                         { "assets/qv-lockup-ivory-eSGdTMpC.svg", "<svg/>", 0 },
                                         { "fonts/Inter-Regular.ttf", "ttf", 0 },
                                         { "assets/", "", 0 },
                                         { "img/Logo.PNG", "png", 0 } });
    PageArchive archive { bytes.getData(), bytes.getSize() };
};
} // namespace

// The extension must include its dot: ".png" is known, while "png" and "." get the fallback type.
TEST (MimeTable, MapsTheTwentyExtensionsIgnoringCaseAndEverythingElseToOctetStream)
{
    const struct { const char* ext; const char* mime; } rows[] = {
        { ".html", "text/html; charset=utf-8" },  { ".htm", "text/html; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },    { ".js", "application/javascript; charset=utf-8" },
        { ".mjs", "application/javascript; charset=utf-8" }, { ".map", "application/json; charset=utf-8" },
        { ".json", "application/json; charset=utf-8" }, { ".svg", "image/svg+xml" },
        { ".png", "image/png" },   { ".jpg", "image/jpeg" },   { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },   { ".webp", "image/webp" },  { ".ico", "image/x-icon" },
        { ".woff", "font/woff" },  { ".woff2", "font/woff2" }, { ".ttf", "font/ttf" },
        { ".otf", "font/otf" },    { ".wasm", "application/wasm" }, { ".txt", "text/plain; charset=utf-8" },
        { ".PNG", "image/png" },   { ".Html", "text/html; charset=utf-8" },
        { "", "application/octet-stream" }, { ".exe", "application/octet-stream" },
        { "png", "application/octet-stream" }, { ".", "application/octet-stream" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (mimeTypeForExtension (row.ext), row.mime) << "'" << row.ext << "'";
}

TEST_F (ServedArchive, AnswersEachPathAsTheRulesSay)
{
    // The contents "index" and "script" stand for kIndex and kScript, any other text is the
    // expected data itself, and nullptr means nothing is served. "/assets/" has no dot yet yields
    // the empty directory entry and not the page, so an exact name goes before the route rule.
    const struct { const char* path; const char* content; const char* mime; } cases[] = {
        { "/", "index", "text/html; charset=utf-8" },
        { "", "index", "text/html; charset=utf-8" },
        { "/index.html", "index", "text/html; charset=utf-8" },
        { "/advanced", "index", "text/html; charset=utf-8" },           // a route: the page document
        { "/a/b", "index", "text/html; charset=utf-8" },
        { "/assets/index-qT6QCEJW.js", "script", "application/javascript; charset=utf-8" },
        { "/assets/qv-lockup-ivory-eSGdTMpC.svg", "<svg/>", "image/svg+xml" },
        { "/fonts/Inter-Regular.ttf", "ttf", "font/ttf" },
        { "/img/Logo.PNG", "png", "image/png" },
        { "/assets/", "", "application/octet-stream" },                 // a directory entry
        { "/Index.html", nullptr, nullptr },                           // names are case-sensitive
        { "//index.html", nullptr, nullptr },                          // only one "/" is dropped
        { "/missing.png", nullptr, nullptr },
        { "/assets/x.js", nullptr, nullptr },
        { "/.hidden", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        const auto served = archive.serve (c.path);
        if (c.content == nullptr)
        {
            EXPECT_FALSE (served.has_value()) << c.path;
            continue;
        }
        // This has to stop the test on failure, since the lines below dereference the result.
        ASSERT_TRUE (served.has_value()) << c.path;
        EXPECT_EQ (served->mimeType, c.mime) << c.path;
        const juce::String expected = juce::String (c.content) == "index"    ? kIndex
                                      : juce::String (c.content) == "script" ? kScript
                                                                             : juce::String (c.content);
        EXPECT_EQ (text (*served), expected) << c.path; // deflated entries come back inflated
    }
    // Paths that found nothing must not mark the archive as invalid.
    EXPECT_TRUE (archive.isValid());
}

TEST_F (ServedArchive, PathsNeverReachTheFileSystem)
{
    const auto folder = juce::File::createTempFile ("nimbra-serve");
    ASSERT_TRUE (folder.createDirectory());
    // The file really exists, so a lookup that strayed to the disk could find it and return
    // "secret" where the test expects nothing.
    const auto secret = folder.getChildFile ("secret.txt");
    ASSERT_TRUE (secret.replaceWithText ("secret"));
    // Dropping the leading "/" lets the path be appended after "../" steps.
    const auto rootRelative = secret.getFullPathName().substring (1);

    // Paths are matched as plain text: neither percent codes nor "." and ".." steps are resolved,
    // so even "/./index.html" finds nothing although index.html is in the archive.
    for (const auto& path : { "/" + secret.getFullPathName(), secret.getFullPathName(), "/../../../../" + rootRelative,
                              juce::String ("/..%2f..%2f..%2f") + rootRelative, juce::String ("/%2e%2e/secret.txt"),
                              juce::String ("/./index.html"), juce::String ("/assets/../index.html"),
                              juce::String ("/index.html%00.js"), juce::String ("/file:///etc/passwd"),
                              juce::String ("/etc/passwd") })
    {
        // Either nothing or, for a name without ".", the archive's own page document.
        const auto served = archive.serve (path);
        if (served.has_value())
        {
            EXPECT_EQ (text (*served), kIndex) << path;
        }
        EXPECT_EQ (served.has_value(), ! path.containsChar ('.')) << path;
    }

    folder.deleteRecursively();
}

TEST (UnreadableArchive, ServesTheNotBuiltPageForTheRootAndNothingElseOnEveryRequest)
{
    const char notAZip[] = "this is not a zip archive at all";
    // A well-formed zip without entries is treated like bytes that are no zip at all.
    const auto empty = makeZip ({});

    PageArchive archives[] = { PageArchive (notAZip, sizeof (notAZip)), PageArchive (empty.getData(), empty.getSize()),
                               PageArchive (nullptr, 0) };

    for (auto& archive : archives)
    {
        // The second round makes sure that an earlier failed request does not change the answer.
        for (int round = 0; round < 2; ++round)
        {
            for (const auto* root : { "/", "", "/index.html" })
            {
                const auto served = archive.serve (root);
                ASSERT_TRUE (served.has_value());
                EXPECT_EQ (served->mimeType, "text/html; charset=utf-8");
                EXPECT_EQ (text (*served), notBuiltDocument());
            }
            // "/advanced" would be a route in a readable archive; here only the three root forms
            // get the substitute page.
            for (const auto* other : { "/assets/x.js", "/advanced", "//index.html", "/Index.html" })
                EXPECT_FALSE (archive.serve (other).has_value()) << other;
            EXPECT_FALSE (archive.isValid());
        }
    }
}

TEST (UnreadableArchive, NotBuiltPageCarriesItsTexts)
{
    const auto& page = notBuiltDocument();
    // Each part must occur literally, so a change to the page's wording or colours has to be made
    // here too.
    for (const auto* part : { "<html lang=\"en\">", "<meta charset=\"utf-8\">",
                              "content=\"width=device-width,initial-scale=1\"",
                              "<title>NIMBRA VESK MINI - WebUI not built</title>",
                              "<h1>NIMBRA VESK MINI - WebUI not built</h1>",
                              "<p>The plugin is running, but the embedded React UI hasn't been built yet.</p>",
                              "<p>From <code>plugins/nimbra-vesk-mini/webui/</code> run:</p>",
                              "<br><code>NIMBRAVESKMINI_WEB_DEV_SERVER=1</code> for hot-reload iteration.</p>",
                              "background: #181617", "color: #F5F3E0", "a { color: #62BEBE; }" })
        EXPECT_TRUE (page.contains (part)) << part;
}

// The archive is readable, as "/app.js" shows, so the substitute page does not step in: without
// index.html both the root and the routes come back empty.
TEST (ArchiveWithoutIndex, RoutesFindNothing)
{
    const auto bytes = makeZip ({ { "app.js", "x", 0 } });
    PageArchive archive (bytes.getData(), bytes.getSize());
    EXPECT_FALSE (archive.serve ("/").has_value());
    EXPECT_FALSE (archive.serve ("/advanced").has_value());
    EXPECT_TRUE (archive.serve ("/app.js").has_value());
}

TEST (CompiledInPage, RootIsAlwaysAnHtmlDocument)
{
    const auto served = nimbravesk::resources::resourceProvider ("/");
    ASSERT_TRUE (served.has_value());
    EXPECT_EQ (served->mimeType, "text/html; charset=utf-8");
   #if ! NIMBRA_HAS_WEBUI_ARCHIVE
    EXPECT_EQ (text (*served), notBuiltDocument());
   #else
    EXPECT_NE (text (*served), notBuiltDocument());
    EXPECT_TRUE (text (*served).containsIgnoreCase ("<html"));
   #endif
}

#if NIMBRA_HAS_WEBUI_ARCHIVE
// Follows the relative links in the real page document, so a file that the page names but the
// archive lacks fails here.
TEST (CompiledInPage, EveryFileThePageDocumentNamesIsServedWithItsType)
{
    const auto page = text (*nimbravesk::resources::resourceProvider ("/"));
    int checked = 0;
    for (const auto* attribute : { "src=\"./", "href=\"./" })
    {
        // Each search starts one character past the last hit, which moves it forward until indexOf
        // returns -1.
        for (int at = page.indexOf (attribute); at >= 0; at = page.indexOf (at + 1, attribute))
        {
            // For src="./assets/a.js" this yields assets/a.js, and the "/" added below makes it a
            // request path.
            const auto name = page.substring (at).fromFirstOccurrenceOf ("./", false, false).upToFirstOccurrenceOf ("\"", false, false);
            const auto served = nimbravesk::resources::resourceProvider ("/" + name);
            ASSERT_TRUE (served.has_value()) << name;
            EXPECT_GT (served->data.size(), 0u) << name;
            // The true keeps the dot in the extension; without it the lookup would give the
            // fallback type.
            EXPECT_EQ (served->mimeType, mimeTypeForExtension (name.fromLastOccurrenceOf (".", true, false))) << name;
            ++checked;
        }
    }
    // Without a minimum count, a page whose links are written differently would match nothing and
    // pass unchecked.
    EXPECT_GE (checked, 2); // at least the script and the style sheet
    EXPECT_FALSE (nimbravesk::resources::resourceProvider ("/assets/missing.js").has_value());
}
#endif
