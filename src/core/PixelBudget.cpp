/*
 * Implements the shared decode budget: take() hands each request a ticket and blocks on one
 * condition variable until that ticket is served and the bytes fit, or nothing is held. The
 * returned Lease gives the bytes back through giveBack() when destroyed or overwritten, and
 * giveBack() and setTotal() wake every waiter to recheck.
 */
#include "PixelBudget.h"

#include <utility>

namespace kaviplex {

PixelBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

PixelBudget::Lease& PixelBudget::Lease::operator=(Lease&& other) noexcept {
    // Without this check, self-move would give back bytes the lease then keeps.
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

PixelBudget::Lease::~Lease() {
    release();
}

void PixelBudget::Lease::release() {
    if (budget_)
        budget_->giveBack(bytes_);
    // Cleared so a later release() from the destructor gives nothing back twice.
    budget_ = nullptr;
    bytes_ = 0;
}

PixelBudget::PixelBudget(std::int64_t totalBytes) : total_(totalBytes) {}

PixelBudget& PixelBudget::shared() {
    static PixelBudget budget(kDefaultTotal);
    return budget;
}

PixelBudget::Lease PixelBudget::take(std::int64_t bytes) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    // Compared as a difference, so a total as large as the type never overflows.
    changed_.wait(lock, [&] { return ticket == serving_ && (held_ == 0 || bytes <= total_ - held_); });
    held_ += bytes;
    // Advancing serving_ is what lets the next ticket's predicate become true.
    ++serving_;
    lock.unlock();
    changed_.notify_all();  // the next in line may fit as well
    return Lease(this, bytes);
}

std::int64_t PixelBudget::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

std::int64_t PixelBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::uint64_t PixelBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return nextTicket_ - serving_;
}

void PixelBudget::setTotal(std::int64_t totalBytes) {
    {
        std::lock_guard lock(mutex_);
        total_ = totalBytes;
    }
    changed_.notify_all();
}

void PixelBudget::giveBack(std::int64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    changed_.notify_all();
}

}  // namespace kaviplex
