#pragma once
// A budget for the memory that decoded images take, in bytes, shared by
// everything in the process that decodes one (text recognition and
// thumbnails). Before it decodes, a reader takes what its image will hold at
// once (its pixel count, read from the file's header, times the bytes per
// pixel its steps keep alive together) and gives it back when done, so eight
// huge images arriving at once are decoded one after another instead of all
// together, while screenshots of usual sizes never wait.
//
// A request waits while the others hold too much for it to fit, and is always
// admitted when nothing is held, so one image of any accepted size goes.
// Requests are admitted in the order they came: a large one waiting is not
// overtaken for ever by a stream of small ones. A holder must not wait for
// anything else while it holds its share.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kaviplex {

class PixelBudget {
public:
    // What one image holds until its lease ends; gives it back when destroyed.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();

        std::int64_t bytes() const { return bytes_; }

    private:
        friend class PixelBudget;
        Lease(PixelBudget* budget, std::int64_t bytes) : budget_(budget), bytes_(bytes) {}
        void release();

        PixelBudget* budget_ = nullptr;
        std::int64_t bytes_ = 0;
    };

    // 1 GiB: eight screenshots of 4 million pixels (112 MB each, as they may
    // be read at twice the size) recognise at once, and an image of 100
    // million pixels (1.2 GB) goes alone: eight of those at once peak at
    // 1.2 GB with eight recognisers loaded (bench/decode_memory_bench).
    static constexpr std::int64_t kDefaultTotal = std::int64_t(1) << 30;

    explicit PixelBudget(std::int64_t totalBytes);
    PixelBudget(const PixelBudget&) = delete;
    PixelBudget& operator=(const PixelBudget&) = delete;

    // The one budget of the process, of kDefaultTotal.
    static PixelBudget& shared();

    // Waits for the turn of this request and until `bytes` fit beside what is
    // held, or nothing is held; the lease gives them back.
    Lease take(std::int64_t bytes);

    std::int64_t total() const;
    std::int64_t held() const;
    // Requests waiting for their turn or for room now.
    std::uint64_t waiting() const;
    // Requests waiting now are measured against the new total at once.
    void setTotal(std::int64_t totalBytes);

private:
    void giveBack(std::int64_t bytes);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t total_;
    std::int64_t held_ = 0;
    // Tickets in order of arrival; only the request whose ticket is served may enter.
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace kaviplex
