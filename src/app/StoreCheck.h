#pragma once
// Looks, while started, a few times a second whether the store's file was
// written (StoreVersion), for a window that shows what the store holds and
// follows it while it is shown: the search panel, the settings window. A look
// costs one short read of a connection of its own, so a shown window that
// nothing changes under costs next to nothing. Main thread only.
#include "StoreVersion.h"

#include <QObject>
#include <QTimer>

#include <string>

namespace kaviplex {

class StoreCheck : public QObject {
    Q_OBJECT

public:
    static constexpr int intervalMs = 300;

    // The writes after the construction count from the first look on.
    explicit StoreCheck(const std::string& storePath, QObject* parent = nullptr);

    void start();
    void stop();
    bool isActive() const { return timer_.isActive(); }

Q_SIGNALS:
    // At each look; `storeChanged` when a write was committed since the last.
    void checked(bool storeChanged);

private:
    StoreVersion version_;
    QTimer timer_;
};

}  // namespace kaviplex
