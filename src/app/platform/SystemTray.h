#pragma once
// What the desktop's tray tells about itself, and the colour the program's
// icon takes there. A StatusNotifierItem host draws the icon in its own
// colours; an X11 (XEmbed) tray shows the icon's pixels as they are, over the
// tray's background, so there the icon follows the tray: the colour the tray
// publishes, else black or white, whichever stands out on its background.
#include <QColor>

#include <optional>

class QImage;
class QRect;

namespace kaviplex::SystemTray {

// A tray host shows icons now: a StatusNotifierItem host on the session bus,
// or an owner of the X11 tray selection (Qt's own test).
bool isAvailable();

// The colour the tray draws its own symbols in: the first of the colours an
// X11 tray host publishes (_NET_SYSTEM_TRAY_COLORS on the owner of the
// _NET_SYSTEM_TRAY_S<n> selection). None off X11, without a tray host, or
// when the host publishes no colours.
std::optional<QColor> foregroundColor();

// The colour most of the screen shows inside `area` (logical pixels), read
// back from the X server: under the icon, the tray's background, since the
// icon's strokes cover the lesser part of it. None off X11, for an area off
// the screens, or on a display of fewer than 24 bits.
std::optional<QColor> backgroundColor(const QRect& area);

// The colour most pixels of `image` have: pixels are counted by shade (each
// channel's top four bits, so that a gradient's or dithering's near colours
// count as one) and the commonest shade's mean colour is the answer; none
// for an empty image.
std::optional<QColor> dominantColor(const QImage& image);

// Black or white, whichever has the higher contrast ratio with `background`.
QColor contrastingColor(const QColor& background);

// The colour for the icon placed at `iconArea` (logical pixels; empty where
// the host gives the icon no place on screen, as a StatusNotifierItem host
// does): the tray's published colour, else the contrasting colour of its
// background there, else `fallback`.
QColor iconColor(const QRect& iconArea, const QColor& fallback);

}  // namespace kaviplex::SystemTray
