/*
 * Emits checked() at each timer tick with whether StoreVersion saw a write.
 */
#include "StoreCheck.h"

namespace kaviplex {

StoreCheck::StoreCheck(const std::string& storePath, QObject* parent) : QObject(parent), version_(storePath) {
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Q_EMIT checked(version_.changed()); });
}

void StoreCheck::start() {
    // A second start() keeps the running timer's phase instead of restarting it.
    if (!timer_.isActive())
        timer_.start();
}

void StoreCheck::stop() {
    timer_.stop();
}

}  // namespace kaviplex
