#include "SystemTray.h"

#include "XcbSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QSystemTrayIcon>

#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

namespace kaviplex::SystemTray {
namespace {

// The shades dominantColor counts in: each channel cut to its top four bits.
constexpr int shadeShift = 4;

// The visual of the root window, whose masks say where each channel lies in
// a pixel read back from it.
const xcb_visualtype_t* rootVisual(const xcb_screen_t* screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == screen->root_visual)
                return visuals.data;
    return nullptr;
}

int bitsPerPixel(xcb_connection_t* connection, uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == depth)
            return formats.data->bits_per_pixel;
    return 0;
}

// One 8-bit channel of a pixel, where `mask` says which bits hold it.
int channel(uint32_t pixel, uint32_t mask) {
    return static_cast<int>((pixel & mask) >> std::countr_zero(mask)) & 0xff;
}

// `area` of the screen it lies on, in the X server's pixels: Qt scales a
// screen's size by its device pixel ratio and keeps its top-left corner.
QRect nativeArea(const QRect& area) {
    const QScreen* screen = QGuiApplication::screenAt(area.center());
    if (!screen)
        return {};
    const QPoint corner = screen->geometry().topLeft();
    const qreal ratio = screen->devicePixelRatio();
    return QRect(corner + (area.topLeft() - corner) * ratio, area.size() * ratio);
}

// The pixels of `area` (X server pixels) as the screen shows them; a null
// image when they cannot be read as 8-bit channels in 32-bit pixels.
QImage screenPixels(xcb_connection_t* connection, QRect area) {
    const xcb_screen_t* screen = Xcb::screen(connection);
    area &= QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    const xcb_visualtype_t* visual = rootVisual(screen);
    if (area.isEmpty() || !visual || screen->root_depth < 24 || bitsPerPixel(connection, screen->root_depth) != 32)
        return {};
    Xcb::Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(area.x()),
                      static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                      static_cast<uint16_t>(area.height()), ~0u),
        nullptr));
    if (!reply || xcb_get_image_data_length(reply.get()) < area.width() * area.height() * 4)
        return {};
    const bool mostSignificantFirst = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const uint8_t* data = xcb_get_image_data(reply.get());
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const uint8_t* b = data + (y * area.width() + x) * 4;
            const uint32_t pixel = mostSignificantFirst ? (b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3])
                                                        : (b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0]);
            image.setPixel(x, y,
                           qRgb(channel(pixel, visual->red_mask), channel(pixel, visual->green_mask),
                                channel(pixel, visual->blue_mask)));
        }
    }
    return image;
}

// The luminance of sRGB `colour` as the contrast ratio takes it, 0 to 1.
double relativeLuminance(const QColor& colour) {
    const auto linear = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

}  // namespace

bool isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::optional<QColor> foregroundColor() {
    xcb_connection_t* connection = Xcb::connection();
    if (!connection)
        return std::nullopt;
    const xcb_window_t tray =
        Xcb::selectionOwner(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(Xcb::defaultScreen()));
    const xcb_atom_t colors = Xcb::atom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (tray == XCB_NONE || colors == XCB_ATOM_NONE)
        return std::nullopt;
    // Twelve cardinals: red, green and blue (16 bits each) of the foreground,
    // then of the error, warning and success colours.
    Xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, tray, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 3 * 4)
        return std::nullopt;
    const auto* rgb = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QColor::fromRgba64(static_cast<quint16>(rgb[0]), static_cast<quint16>(rgb[1]), static_cast<quint16>(rgb[2]));
}

std::optional<QColor> backgroundColor(const QRect& area) {
    xcb_connection_t* connection = Xcb::connection();
    if (!connection || area.isEmpty())
        return std::nullopt;
    return dominantColor(screenPixels(connection, nativeArea(area)));
}

std::optional<QColor> dominantColor(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    struct Shade {
        int count = 0;
        long red = 0, green = 0, blue = 0;
    };
    std::map<std::tuple<int, int, int>, Shade> shades;
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb pixel = pixels.pixel(x, y);
            Shade& shade = shades[{qRed(pixel) >> shadeShift, qGreen(pixel) >> shadeShift, qBlue(pixel) >> shadeShift}];
            ++shade.count;
            shade.red += qRed(pixel);
            shade.green += qGreen(pixel);
            shade.blue += qBlue(pixel);
        }
    }
    const Shade* most = &shades.begin()->second;
    for (const auto& [key, shade] : shades)
        if (shade.count > most->count)
            most = &shade;
    return QColor(static_cast<int>(most->red / most->count), static_cast<int>(most->green / most->count),
                  static_cast<int>(most->blue / most->count));
}

QColor contrastingColor(const QColor& background) {
    // Contrast ratios (L + 0.05) / 0.05 against black and 1.05 / (L + 0.05)
    // against white are equal where (L + 0.05)^2 = 0.0525.
    const double luminance = relativeLuminance(background);
    return (luminance + 0.05) * (luminance + 0.05) < 0.0525 ? QColor(Qt::white) : QColor(Qt::black);
}

QColor iconColor(const QRect& iconArea, const QColor& fallback) {
    if (const std::optional<QColor> published = foregroundColor())
        return *published;
    if (const std::optional<QColor> background = backgroundColor(iconArea))
        return contrastingColor(*background);
    return fallback;
}

}  // namespace kaviplex::SystemTray
