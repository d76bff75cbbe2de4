/*
 * Checks two static parts of TrayIcon: the mapping from a QSystemTrayIcon activation reason to a
 * click action, where Trigger and DoubleClick toggle the panel, Context shows the menu and the
 * rest do nothing; and loadTrayIcon, whose 18-pixel image must be drawn in the colour it was
 * given.
 */
#include "TrayIcon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include <utility>

namespace kaviplex::test {
namespace {

using Click = TrayIcon::ClickAction;

TEST(TrayIconRules, LeftClicksToggleAndRightClicksShowTheMenu) {
    const std::pair<QSystemTrayIcon::ActivationReason, Click> cases[] = {
        {QSystemTrayIcon::Trigger, Click::TogglePanel}, {QSystemTrayIcon::DoubleClick, Click::TogglePanel},
        {QSystemTrayIcon::Context, Click::ShowMenu},    {QSystemTrayIcon::MiddleClick, Click::None},
        {QSystemTrayIcon::Unknown, Click::None},
    };
    for (auto [reason, expected] : cases)
        EXPECT_EQ(TrayIcon::clickAction(reason), expected) << reason;
}

TEST(TrayIconRules, TheTrayImageIsDrawnInTheGivenColourAt18) {
    const QIcon icon = TrayIcon::loadTrayIcon(QColor(10, 200, 30));
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(18, 18).toImage();
    EXPECT_EQ(image.size(), QSize(18, 18));
    int opaque = 0;
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 18; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Only pixels with alpha of 200 or more are checked, so faint edge pixels need not
            // match the colour exactly.
            if (pixel.alpha() < 200)
                continue;
            ++opaque;
            EXPECT_NEAR(pixel.red(), 10, 2);
            EXPECT_NEAR(pixel.green(), 200, 2);
        }
    }
    // Between 31 and 161 opaque pixels (half of 18 × 18 is 162) means a glyph was drawn and the
    // square was not simply filled.
    EXPECT_GT(opaque, 30);
    EXPECT_LT(opaque, 18 * 18 / 2);
}

}  // namespace
}  // namespace kaviplex::test
