// The progress line JOV keeps on a terminal's standard error while it packs,
// unpacks or recovers: percent, speed and bytes, redrawn in place a few times a second and
// wiped before anything else is written there.
//
// Header-only so the console tests can drive it with made-up clock readings.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace jov::console {

// "<percent>%  <speed> MB/s  <done> of <total> MB", MB being 10^6 bytes as
// disk and network speeds are quoted. The percent is rounded down, so 100%
// appears only when everything is done, and capped at 100 because the
// increments a caller counts may overshoot an estimated total; an empty total
// is done from the start. No speed is shown before any time has passed.
inline std::string ProgressText(std::uint64_t doneBytes, std::uint64_t totalBytes, double seconds) {
  const double done = static_cast<double>(doneBytes);
  const double total = static_cast<double>(totalBytes);
  const unsigned percent = totalBytes == 0 ? 100u : static_cast<unsigned>(std::min(100.0, 100.0 * done / total));
  const double megabytesPerSecond = seconds > 0 ? done / seconds / 1e6 : 0.0;
  char text[96];
  std::snprintf(text, sizeof text, "%3u%%  %7.1f MB/s  %.1f of %.1f MB", percent, megabytesPerSecond, done / 1e6,
                total / 1e6);
  return text;
}

// Counts bytes done and redraws the line through write, at most once per
// kRedrawInterval: the plug-in reports every block or more often, and a
// terminal that redraws that fast only flickers and slows the work.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kRedrawInterval = std::chrono::milliseconds(200);

  ProgressLine(std::uint64_t totalBytes, std::function<void(std::string_view)> write,
               Clock::time_point start = Clock::now())
      : total_(totalBytes), write_(std::move(write)), start_(start), lastDraw_(start) {}

  void Add(std::uint64_t bytes, Clock::time_point now = Clock::now()) {
    done_ += bytes;
    if (now - lastDraw_ >= kRedrawInterval) Draw(now);
  }

  // For work that tells how far it is rather than how much it just did, and
  // learns its total as it goes (a recovery: how far into the archive it is).
  void Reach(std::uint64_t doneBytes, std::uint64_t totalBytes, Clock::time_point now = Clock::now()) {
    total_ = totalBytes;
    Add(doneBytes > done_ ? doneBytes - done_ : 0, now);
  }

  // One last draw (everything counted as done when completed, since the
  // caller's increments need not add up to its total exactly), then the line
  // wiped and the cursor back at its start, so whatever is written next
  // begins on a clean line.
  void Finish(bool completed, Clock::time_point now = Clock::now()) {
    if (completed) done_ = std::max(done_, total_);
    Draw(now);
    Clear();
  }

  // Wipes the line and puts the cursor back at its start, so a message can
  // be written there; the next draw brings the line back below it.
  void Clear() {
    if (width_ == 0) return;
    std::string wipe(width_ + 2, ' ');
    wipe.front() = '\r';
    wipe.back() = '\r';
    write_(wipe);
  }

 private:
  // Drawn over the previous text; a shorter text is padded with spaces so
  // nothing of a longer one stays visible behind it.
  void Draw(Clock::time_point now) {
    const std::string text = ProgressText(done_, total_, std::chrono::duration<double>(now - start_).count());
    width_ = std::max(width_, text.size());
    std::string line(width_ + 1, ' ');
    line.front() = '\r';
    line.replace(1, text.size(), text);
    write_(line);
    lastDraw_ = now;
  }

  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::function<void(std::string_view)> write_;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  std::size_t width_ = 0;  // the widest text drawn: what a wipe must cover
};

}  // namespace jov::console
