#include "lzh/match_pipeline.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace modfuse {

MatchPipelinePlan DefaultMatchPipelinePlan() {
    MatchPipelinePlan plan;
#ifdef MODFUSE_SINGLE_THREAD
    plan.Threads = 0;  // a build without threads: the compressor's own finder
#else
    const unsigned processors = std::thread::hardware_concurrency();
    plan.Threads = processors > 1 ? static_cast<int>(std::min(processors - 1, 8u)) : 0;
#endif
    return plan;
}

struct MatchPipeline::Slot {
    explicit Slot(std::size_t positions)
        : window(kWindowSize + kWindowSlack),
          finder(new MatchFinder(window.data())),
          snapshotWindow(kWindowSize),
          snapshot(new MatchFinder(snapshotWindow.data())),
          results(new std::uint32_t[positions]) {}

    std::vector<std::uint8_t> window;
    std::unique_ptr<MatchFinder> finder;  // after the chunk: the state at the next chunk's start
    std::vector<std::uint8_t> snapshotWindow;
    std::unique_ptr<MatchFinder> snapshot;  // the state at the chunk's start
    std::unique_ptr<std::uint32_t[]> results;  // written before it is read
    std::atomic<bool> stop{false};  // the compressor no longer wants this chunk
    // Guarded by the pipeline's mutex.
    int chunk = 0;
    bool busy = false;  // a worker is running the chunk
    bool snapshotReady = false;
    bool done = false;
};

MatchPipeline::MatchPipeline(ByteView input, const MatchPipelinePlan& plan) : input_(input), plan_(plan) {
    if (plan_.Threads < 1 || plan_.ChunkSlides < 1 || plan_.WarmupSlides < 1 ||
        plan_.ChunkSlides < plan_.WarmupSlides + 2 || input.size() < plan_.SmallestInput)
        return;
    // Chunk j ends with the slide numbered (j + 1) * ChunkSlides, which reads
    // 8192 bytes ending at input offset that slide * 8192 + 8448; every read
    // up to it must be full.
    const std::size_t n = input.size();
    const std::size_t slideBytes = kDictionarySize;
    while ((static_cast<std::size_t>(lastChunk_ + 2) * plan_.ChunkSlides) * slideBytes + kDictionarySize + kMaxMatch <= n)
        ++lastChunk_;
    if (lastChunk_ < 1) return;
    const int workers = std::min(plan_.Threads, lastChunk_);
    plan_.Threads = workers;
    try {
        for (int k = 0; k <= workers; ++k)
            slots_.push_back(std::make_unique<Slot>(static_cast<std::size_t>(plan_.ChunkSlides) * slideBytes));
        for (int k = 0; k < workers; ++k) threads_.emplace_back(&MatchPipeline::Work, this, k + 1);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (static_cast<int>(threads_.size()) < workers) {
        // Not every worker could be had: none are used.
        cancel_ = true;
        changed_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }
}

MatchPipeline::~MatchPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancel_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
}

void MatchPipeline::Work(int first) {
    for (int chunk = first; chunk <= lastChunk_; chunk += plan_.Threads) {
        Slot& slot = SlotOf(chunk);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] {
                return cancel_ || (releasedThrough_ >= chunk - static_cast<int>(slots_.size()) && !slot.busy);
            });
            if (cancel_) return;
            slot.chunk = chunk;
            slot.busy = true;
            slot.stop = false;
            slot.snapshotReady = false;
            slot.done = false;
        }
        RunChunk(slot, chunk);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot.busy = false;
        }
        changed_.notify_all();
        if (cancel_) return;
    }
}

// The compressor's own steps for a run of positions: each slide moves the
// window and reads 8192 more bytes, each position takes the leaf that leaves
// the dictionary out and inserts itself.
void MatchPipeline::RunChunk(Slot& slot, int chunk) {
    const int startSlide = chunk * plan_.ChunkSlides;
    const int endSlide = startSlide + plan_.ChunkSlides;
    int slide = startSlide - plan_.WarmupSlides;
    std::uint8_t* window = slot.window.data();
    const std::uint8_t* in = input_.data();
    // After slide s the window holds the input from (s - 1) * 8192 on.
    std::size_t next = static_cast<std::size_t>(slide - 1) * kDictionarySize;
    std::memcpy(window, in + next, kWindowSize);
    next += kWindowSize;
    MatchFinder& f = *slot.finder;
    f.ResetTrie();
    f.MatchLength = 0;
    f.MatchPosition = 0;
    f.Pos = kDictionarySize;
    std::uint32_t* out = slot.results.get();
    for (;;) {
        f.TrieRemove();
        f.TrieInsert();
        if (slide >= startSlide)
            *out++ = (static_cast<std::uint32_t>(f.MatchLength) << 16) | static_cast<std::uint16_t>(f.MatchPosition);
        if (++f.Pos == 2 * kDictionarySize) {
            std::memmove(window, window + kDictionarySize, kDictionarySize + kMaxMatch);
            std::memcpy(window + kDictionarySize + kMaxMatch, in + next, kDictionarySize);
            next += kDictionarySize;
            f.Pos = kDictionarySize;
            ++slide;
            if (cancel_ || slot.stop) return;
            if (slide == startSlide) {
                slot.snapshot->CopyTrieFrom(f);
                std::memcpy(slot.snapshotWindow.data(), window, kWindowSize);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    slot.snapshotReady = true;
                }
                changed_.notify_all();
            }
            if (slide == endSlide) break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.done = true;
    }
    changed_.notify_all();
}

void MatchPipeline::Release(int chunk) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        releasedThrough_ = std::max(releasedThrough_, chunk);
    }
    changed_.notify_all();
}

const std::uint32_t* MatchPipeline::EnterChunk(int chunk, MatchFinder& own, const std::uint8_t* ownWindow,
                                               bool replaying) {
    if (!Active() || chunk < 1) return nullptr;
    // The true state here: the compressor's own finder, or the final state of
    // the worker whose results it has just used.
    const MatchFinder* truth = &own;
    if (replaying) truth = SlotOf(chunk - 1).finder.get();
    const std::uint32_t* taken = nullptr;
    if (chunk <= lastChunk_) {
        Slot& slot = SlotOf(chunk);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return slot.chunk == chunk && slot.snapshotReady; });
        lock.unlock();
        const bool same = std::memcmp(slot.snapshotWindow.data(), ownWindow, kWindowSize) == 0 &&
                          slot.snapshot->SameTrieAs(*truth);
        if (same) {
            lock.lock();
            changed_.wait(lock, [&] { return slot.done; });
            taken = slot.results.get();
        }
    }
    if (!taken && replaying) own.CopyTrieFrom(*truth);
    if (!taken && chunk <= lastChunk_) SlotOf(chunk).stop = true;
    if (taken) {
        ++stats_.ChunksTaken;
        Release(chunk - 1);
    } else {
        if (chunk <= lastChunk_) ++stats_.ChunksRefused;
        Release(chunk);
    }
    return taken;
}

}  // namespace modfuse
