/*
 * Tests TrayIconWatcher, which asks its replaceable hostAvailable function at each pollInterval.
 * If no host has answered by the time the wait given to the constructor ends, it emits noTrayHost
 * once and keeps asking; once a host answers, it stops watching without a signal.
 */
#include "TrayIconWatcher.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

namespace kaviplex::test {
namespace {

TEST(TrayIconWatcher, SaysOnceWhenNoTrayHostCameWithinTheWaitAndWatchesOn) {
    QSystemTrayIcon icon;
    TrayIconWatcher watcher(icon, std::chrono::milliseconds(700));
    int asked = 0;
    // The lambda counts each call yet always answers false, so no host ever appears.
    watcher.hostAvailable = [&] { return ++asked < 0; };
    QSignalSpy missing(&watcher, &TrayIconWatcher::noTrayHost);
    // The check comes before the 700 ms wait has run out, so no signal may have come yet.
    QTest::qWait(TrayIconWatcher::pollInterval.count() + 100);
    EXPECT_EQ(missing.count(), 0) << "before the wait is over";
    EXPECT_TRUE(QTest::qWaitFor([&] { return missing.count() == 1; }, 3000));
    const int askedWhenReported = asked;
    QTest::qWait(2 * TrayIconWatcher::pollInterval.count());
    EXPECT_EQ(missing.count(), 1);
    // Calls continue after the report, since polling goes on, and a second wait of two intervals
    // brings no second signal.
    EXPECT_GT(asked, askedWhenReported) << "a host may still come";
    EXPECT_TRUE(watcher.isWatching());
}

// Here the host gives the icon no place on screen, as a StatusNotifierItem
// host does: nothing is said and the watch ends.
TEST(TrayIconWatcher, AHostThatComesInTimeEndsTheWatchQuietly) {
    QSystemTrayIcon icon;
    TrayIconWatcher watcher(icon, std::chrono::milliseconds(700));
    int asked = 0;
    // The host is absent on the first call and present from the second call on.
    watcher.hostAvailable = [&] { return ++asked >= 2; };
    QSignalSpy missing(&watcher, &TrayIconWatcher::noTrayHost);
    QSignalSpy placed(&watcher, &TrayIconWatcher::placed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !watcher.isWatching(); }, 10000));
    // Exactly two calls show that polling stopped at the first call that found a host.
    EXPECT_EQ(asked, 2) << "asked no more once the host was there";
    EXPECT_EQ(missing.count(), 0);
    EXPECT_EQ(placed.count(), 0);
}

}  // namespace
}  // namespace kaviplex::test
