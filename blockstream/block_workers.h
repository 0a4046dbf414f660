// Worker threads of the block stream layer: blocks are compressed or decoded
// on them while the calling thread keeps all reads, writes and progress calls
// to itself, so a stream's output never depends on the number of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "blockstream/block_stream.h"

namespace jov::detail {

// Runs one job per numbered slot on up to `limit` threads, started as jobs
// arrive (a stream of one job never starts a thread). Each thread owns one
// WorkerState (for compression, its match finder's tables) for its lifetime.
// The calling thread submits a slot, later waits for it; an exception thrown
// by a job is rethrown by the wait for its slot. Destruction drops queued
// jobs, lets running ones finish their block and joins every thread, so no
// thread outlives the stream call, whichever way it ends.
template <typename WorkerState>
class BlockWorkers {
 public:
  using Work = std::function<void(std::size_t slot, WorkerState& state)>;

  BlockWorkers(std::uint32_t limit, std::size_t slots, Work work)
      : limit_(limit), done_(slots), failure_(slots), work_(std::move(work)) {}
  ~BlockWorkers() { Stop(); }
  BlockWorkers(const BlockWorkers&) = delete;
  BlockWorkers& operator=(const BlockWorkers&) = delete;

  // Queues the slot's job; starts another thread when every started one is
  // busy and the limit allows.
  void Submit(std::size_t slot) {
    bool start = false;
    bool wake = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_[slot].store(0, std::memory_order_relaxed);
      failure_[slot] = nullptr;
      queue_.push_back(slot);
      start = idle_ < queue_.size() && threads_.size() < limit_;
      wake = !start && idle_ > 0;
    }
    // Outside the lock, so that neither a starting thread nor a woken one
    // finds it held. Only the calling thread touches threads_.
    if (start) threads_.emplace_back([this] { Serve(); });
    if (wake) jobReady_.notify_one();
  }

  // Runs the slot's job on the calling thread, with a state of its own.
  void RunHere(std::size_t slot) {
    std::exception_ptr failure = RunOnCaller(slot);
    const std::lock_guard<std::mutex> lock(mutex_);
    failure_[slot] = failure;
    done_[slot].store(1, std::memory_order_release);
  }

  // Takes the oldest queued job off the queue and runs it on the calling
  // thread, as RunHere does: the caller works instead of sleeping while the
  // job it waits for runs elsewhere. False when no job is queued.
  bool RunQueuedHere() {
    std::size_t slot = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return false;
      slot = queue_.front();
      queue_.pop_front();
    }
    RunHere(slot);
    return true;
  }

  // Whether the slot's job has run; takes no lock, so asking often costs
  // the threads that decode nothing.
  bool Done(std::size_t slot) const { return done_[slot].load(std::memory_order_acquire) != 0; }

  // Waits until the slot's job has run; rethrows what it threw.
  void Wait(std::size_t slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!Done(slot)) {
      ++waiting_;
      jobDone_.wait(lock, [&] { return Done(slot); });
      --waiting_;
    }
    if (failure_[slot]) std::rethrow_exception(failure_[slot]);
  }

  // Drops the queued jobs and joins every thread once its running job ends.
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    jobReady_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Serve() {
    WorkerState state;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      jobReady_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      const std::size_t slot = queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::exception_ptr failure;
      try {
        work_(slot, state);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      failure_[slot] = failure;
      done_[slot].store(1, std::memory_order_release);
      // A wake-up costs the waker a system call; nobody waiting needs none.
      if (waiting_ > 0) jobDone_.notify_all();
    }
  }

  std::exception_ptr RunOnCaller(std::size_t slot) {
    if (!callerState_) callerState_.emplace();
    try {
      work_(slot, *callerState_);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  const std::uint32_t limit_;
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable jobDone_;
  std::deque<std::size_t> queue_;
  std::vector<std::atomic<char>> done_;  // set under the lock, read also without
  std::vector<std::exception_ptr> failure_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;     // threads waiting for a job
  std::size_t waiting_ = 0;  // callers waiting for a job to be done
  bool stopping_ = false;
  Work work_;
  std::optional<WorkerState> callerState_;
};

// The pipeline of a stream call with worker threads: up to slots.size()
// jobs in flight, read in order on the calling thread by `read(slot, stop)`,
// processed on up to `workerThreads` workers by `work(slot, state)`, and handed
// in order to `write(slot)` on the calling thread. read returns true for a
// filled slot, or false with stop saying why the reading ended (kDone at the
// end of the input); the jobs read before are still processed and written,
// and the call then returns stop. write returns kDone to go on and anything
// else (a failed job, a failed write, a cancel) to stop with it. Each job is
// handed to the workers as soon as it is read, but a stream of a single job
// starts no thread: its job is processed here. With callerWorks, the calling
// thread, when the job it is to write next is not done, runs queued jobs
// itself rather than sleep; it still reads and writes first, so the workers
// are kept fed.
template <typename WorkerState, typename Slot, typename Read, typename Work, typename Write>
StreamResult RunBlockPipeline(std::uint32_t workerThreads, bool callerWorks, std::vector<Slot>& slots, Read read,
                              Work work, Write write) {
  const std::size_t slotCount = slots.size();
  // Made after the slots and gone before them, so no thread outlives them.
  BlockWorkers<WorkerState> workers(workerThreads, slotCount,
                                    [&slots, &work](std::size_t slot, WorkerState& state) { work(slots[slot], state); });
  std::size_t head = 0;       // jobs written
  std::size_t tail = 0;       // jobs read
  std::size_t submitted = 0;  // jobs handed over (or run here)
  bool ended = false;
  StreamResult stop;
  for (;;) {
    while (!ended && tail - head < slotCount) {
      if (read(slots[tail % slotCount], stop)) {
        ++tail;
      } else {
        ended = true;
      }
      // The first job waits for a second one or the end of the input.
      if (tail < 2 && !ended) continue;
      for (; submitted < tail; ++submitted) {
        if (ended && tail == 1) {
          workers.RunHere(0);
        } else {
          workers.Submit(submitted % slotCount);
        }
      }
    }
    if (head == tail) return stop;
    const std::size_t slot = head % slotCount;
    if (callerWorks) {
      while (!workers.Done(slot) && workers.RunQueuedHere()) {
      }
    }
    workers.Wait(slot);
    if (const StreamResult written = write(slots[slot]); !written.ok()) return written;
    ++head;
  }
}

// The number of worker threads a stream call uses: 1 (none) for 0 or 1, at
// most kMaxStreamThreads.
inline std::uint32_t StreamThreads(std::uint32_t requested) {
  return requested < 1 ? 1 : requested > kMaxStreamThreads ? kMaxStreamThreads : requested;
}

}  // namespace jov::detail
