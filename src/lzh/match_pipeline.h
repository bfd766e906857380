// Match finding for large inputs on worker threads, with results identical to
// one finder running from the start.
//
// The input is cut into chunks of whole window slides. A worker computes the
// finder's result (length and position) for every position of a chunk, with a
// finder of its own that starts empty some slides before the chunk. Its trie
// then holds the same strings as the compressor's own finder would at the
// chunk's start, and after enough slides it has the same node depths,
// positions and marks as well. That is not taken on trust: at the chunk's
// start the compressor compares the worker's state, as it was there, with the
// true one (its own finder's, or the previous chunk's worker's when that
// chunk was accepted) and takes the worker's results only when the two are
// the same; otherwise it runs its own finder through the chunk. The results
// used are therefore always those of the one finder from the start.
//
// Only chunks whose window reads are all full are given to workers, so the
// compressor never cuts a match to the input's end inside them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lzh/match_finder.h"
#include "platform/bytes.h"

namespace modfuse {

struct MatchPipelinePlan {
    int Threads = 0;        // worker threads; 0: no workers
    int ChunkSlides = 32;   // window slides (8192 positions each) per chunk
    int WarmupSlides = 16;  // slides a worker's finder runs before its chunk
    std::size_t SmallestInput = 1u << 20;  // below this, no workers
};

// The plan used by the compressor: workers on all but one processor (at most
// 8), for inputs from 1 MB.
MatchPipelinePlan DefaultMatchPipelinePlan();

struct MatchPipelineStats {
    int ChunksTaken = 0;     // chunks whose worker results were used
    int ChunksRefused = 0;   // chunks the compressor's own finder ran instead
};

class MatchPipeline {
public:
    MatchPipeline(ByteView input, const MatchPipelinePlan& plan);
    ~MatchPipeline();
    MatchPipeline(const MatchPipeline&) = delete;
    MatchPipeline& operator=(const MatchPipeline&) = delete;

    // False when the input is too small for any chunk (or no worker could be
    // started); the compressor then runs its own finder throughout.
    bool Active() const { return !threads_.empty(); }
    int ChunkSlides() const { return plan_.ChunkSlides; }

    // Called by the compressor right after the window slide that starts chunk
    // `chunk` (its slide number chunk * ChunkSlides()), before that position
    // is inserted. `own` is the compressor's finder; `replaying` says whether
    // the chunk before was taken from a worker (then `own` is stale and the
    // true state is that worker's final one). Returns the results for the
    // chunk's positions, one word each (length << 16 | position), when the
    // worker's state is the true one; otherwise brings `own` up to the true
    // state and returns nullptr.
    const std::uint32_t* EnterChunk(int chunk, MatchFinder& own, const std::uint8_t* ownWindow, bool replaying);

    MatchPipelineStats Stats() const { return stats_; }

private:
    struct Slot;
    void Work(int first);
    void RunChunk(Slot& slot, int chunk);
    // One slot more than workers, so that a chunk's worker can start while
    // the chunk before it is still needed.
    Slot& SlotOf(int chunk) { return *slots_[static_cast<std::size_t>(chunk - 1) % slots_.size()]; }
    void Release(int chunk);

    ByteView input_;
    MatchPipelinePlan plan_;
    int lastChunk_ = 0;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable changed_;
    int releasedThrough_ = 0;  // chunks up to this one are no longer needed
    std::atomic<bool> cancel_{false};
    MatchPipelineStats stats_;
};

}  // namespace modfuse
