#pragma once

// How the web-view process fits the display. The plug-in gives the page's window its size in the
// display's own pixels (the editor's size, times JUCE's scale where it applies one), and the page
// scales its design to whatever width it gets. GTK's own scaling breaks that: with GDK_SCALE=2 (or a
// desktop's window-scaling setting) GTK counts in units of two pixels and sizes its window by its
// own rules (400 x 432 in a 336 x 431 editor), so the page was drawn larger than the editor and cut
// off. The page's text is sized in CSS pixels like the rest of its design; a font resolution other
// than 96 dpi (Xft.dpi, GDK_DPI_SCALE) changes how its lettering is drawn, and so the card.
namespace nimbravesk::webview::displayscale
{
// Before GTK starts: one GTK unit is one display pixel, and the font resolution is not scaled.
void drawInDisplayPixels();

// Once GTK has started: text at 96 dpi, whatever Xft.dpi or the desktop's settings say. The
// application's value outranks the desktop's, also when the desktop changes it later.
void useDesignFontResolution();
} // namespace nimbravesk::webview::displayscale
