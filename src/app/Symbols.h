#pragma once
// The few symbols the program shows. Each is the desktop theme's icon when the
// theme has one, else a glyph drawn here, so the program never shows a blank.
#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace kaviplex::Symbols {

enum class Symbol {
    MagnifyingGlass,  // the search field; no results
    ClearText,  // the field's clear button
    Photo,  // a card whose image cannot be read
    PhotoStack,  // nothing indexed yet
    CameraViewfinder,  // the tray icon when its image is missing
    Folder,  // a watched folder in the settings
    MinusCircle,  // removing a watched folder
};

// The theme's icon name that stands for the symbol.
const char* themeName(Symbol symbol);

// The glyph drawn in `color`, `size` pixels square.
QPixmap drawn(Symbol symbol, int size, const QColor& color);

// The theme's icon, else the drawn glyph.
QIcon icon(Symbol symbol, const QColor& color);

// The secondary foreground: the text colour at reduced prominence.
QColor secondary(const QColor& text);

}  // namespace kaviplex::Symbols
