#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

/// Process-private counting semaphore that starts at 0; a wait cut short by a signal resumes.
///
/// The count lives in an atomic word and the kernel semaphore is touched only when a waiter has
/// to block: a wait first spins for a few tens of microseconds, so the hand-offs of a step's
/// waves (a worker woken for the next wave, a barrier told a worker is done) cost no system call
/// and no trip through the scheduler while the threads are busy.
class ktSemaphore
{
public:
    /// How long a wait spins before it blocks, in microseconds.
    static constexpr int kSpinMicroseconds = 50;

    ktSemaphore();
    ~ktSemaphore();
    ktSemaphore(const ktSemaphore&) = delete;
    ktSemaphore& operator=(const ktSemaphore&) = delete;

    /// Increments the count, waking one waiter.
    void Post();
    /// Blocks until the count is above 0, then decrements it.
    void Wait();
    /// Waits like Wait, but spins for as long as the flag holds a value other than 0 before the
    /// wait may block, giving the processor up to other threads between short spins.
    void WaitSpinning(const std::atomic<int32_t>& spin);
    /// WaitSpinning that also ends, without taking a post, once the word no longer holds seen,
    /// as long as the wait still spins; false then, true when it took a post.
    bool WaitSpinningUntilChange(const std::atomic<int32_t>& spin, const std::atomic<uint32_t>& word, uint32_t seen);
    /// Decrements the count when it is above 0 without blocking; false when it was 0.
    bool TryWait();

private:
    /// Posts not yet taken when positive; minus the threads blocked, or about to block, when negative.
    std::atomic<int32_t> mCount{0};
    /// Carries only the posts that a blocked waiter needs.
    sem_t mSemaphore;
};
