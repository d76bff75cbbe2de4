#include "SystemTray.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace kaviplex::test {
namespace {

TEST(SystemTrayColours, BlackOrWhiteStandsOutOnTheBackground) {
    const std::pair<QColor, QColor> cases[] = {
        {QColor(0x20, 0x20, 0x20), Qt::white},  // a dark panel
        {QColor(Qt::black), Qt::white},        {QColor(0x3c, 0x3f, 0x41), Qt::white},
        {QColor(0x80, 0x80, 0x80), Qt::black},  // mid grey: black has the higher contrast
        {QColor(0x00, 0x00, 0xc0), Qt::white},  // a saturated blue is dark
        {QColor(0x00, 0xc0, 0x00), Qt::black},  // a green as bright is light
        {QColor(0xef, 0xf0, 0xf1), Qt::black}, {QColor(Qt::white), Qt::black},
    };
    for (auto [background, expected] : cases)
        EXPECT_EQ(SystemTray::contrastingColor(background), expected) << background.name().toStdString();
}

// The icon's own strokes and a gradient across the tray must not hide the
// colour most of the area shows.
TEST(SystemTrayColours, TheBackgroundIsTheCommonestShadeUnderTheIcon) {
    QImage tray(24, 24, QImage::Format_RGB32);
    for (int x = 0; x < 24; ++x)  // a gradient from #202020 to #272727
        for (int y = 0; y < 24; ++y)
            tray.setPixel(x, y, qRgb(0x20 + x * 8 / 24, 0x20 + x * 8 / 24, 0x20 + x * 8 / 24));
    QPainter painter(&tray);
    painter.fillRect(QRect(3, 3, 18, 8), Qt::black);  // strokes of the icon in black
    painter.fillRect(QRect(3, 14, 18, 2), Qt::white);
    painter.end();
    const std::optional<QColor> background = SystemTray::dominantColor(tray);
    ASSERT_TRUE(background);
    EXPECT_NEAR(background->red(), 0x23, 2);
    EXPECT_EQ(background->red(), background->blue());

    QImage light(22, 22, QImage::Format_ARGB32);
    light.fill(QColor(0xea, 0xea, 0xea));
    EXPECT_EQ(SystemTray::dominantColor(light), QColor(0xea, 0xea, 0xea));
    EXPECT_FALSE(SystemTray::dominantColor(QImage()));
}

// Off X11 nothing can be read back: the icon keeps the colour it has.
TEST(SystemTrayColours, WithoutAnX11TrayTheIconKeepsItsColour) {
    EXPECT_FALSE(SystemTray::foregroundColor());
    EXPECT_FALSE(SystemTray::backgroundColor(QRect(0, 0, 22, 22)));
    EXPECT_EQ(SystemTray::iconColor(QRect(0, 0, 22, 22), QColor(10, 20, 30)), QColor(10, 20, 30));
}

}  // namespace
}  // namespace kaviplex::test
