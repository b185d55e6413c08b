/*
 * Supplies the fallback page as one HTML string with its styles inline, so it asks for no further
 * file while the archive cannot answer; PageArchive::serve() copies its bytes into the reply for
 * index.html.
 */
#include "editor/PageResources.h"

namespace nimbravesk::resources
{
const juce::String& notBuiltDocument()
{
    // Built on the first call and kept, so the returned reference outlives the call; C++ runs this
    // initialisation once even if two threads arrive together. The text is HTML source, so the
    // ampersands in the npm line must stay escaped.
    static const juce::String document = juce::String::fromUTF8 (R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>NIMBRA VESK MINI - WebUI not built</title>
<style>
html, body { margin: 0; height: 100%; font-family: ui-sans-serif, system-ui, sans-serif; background: #181617; color: #F5F3E0; }
body { display: grid; place-items: center; padding: 24px; text-align: center; }
code { background: rgba(255,255,255,0.08); padding: 2px 6px; border-radius: 4px; font-size: 0.9em; }
a { color: #62BEBE; }
h1 { margin: 0 0 16px; font-weight: 500; letter-spacing: 0.04em; }
p { margin: 8px 0; opacity: 0.8; max-width: 520px; line-height: 1.5; }
</style>
</head>
<body>
<main>
<h1>NIMBRA VESK MINI - WebUI not built</h1>
<p>The plugin is running, but the embedded React UI hasn't been built yet.</p>
<p>From <code>plugins/nimbra-vesk-mini/webui/</code> run:</p>
<p><code>npm ci &amp;&amp; npm run build</code></p>
<p>Then rebuild the plugin, or start the dev server with <code>npm run dev</code> and build the plugin with<br><code>NIMBRAVESKMINI_WEB_DEV_SERVER=1</code> for hot-reload iteration.</p>
</main>
</body>
</html>
)html");
    return document;
}
} // namespace nimbravesk::resources
