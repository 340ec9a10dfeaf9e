#include "job/BatchProgress.h"
#include <chrono>
#include <cstdio>

namespace vlm::apps {

double BatchProgress::steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

BatchProgress::BatchProgress(std::size_t total, bool terminal, bool quiet, Clock clock)
    : total_(total), terminal_(terminal), quiet_(quiet), clock_(std::move(clock))
{
    start_ = last_ = clock_();
}

std::string BatchProgress::line() const
{
    const double seconds = clock_() - start_;
    const double rate = seconds > 0.0 ? static_cast<double>(frames_) / seconds : 0.0;
    const double left = done_ > 0 ? seconds * static_cast<double>(total_ - done_) / static_cast<double>(done_) : 0.0;
    char text[256];
    std::snprintf(text, sizeof text, "%zu/%zu clips, %zu failed, %.0f frames/s, %.0f s left", done_, total_, failed_,
                  rate, left);
    if (!terminal_) return std::string(text) + "\n";
    constexpr int width = 30;
    const int filled = total_ > 0 ? static_cast<int>(width * done_ / total_) : width;
    return "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.') + "] " + text + "\x1b[K";
}

std::string BatchProgress::clip(ClipState state, int frames, const std::string& error)
{
    ++done_;
    if (state == ClipState::Failed) ++failed_;
    if (state == ClipState::Balanced) frames_ += frames;
    std::string out;
    if (state == ClipState::Failed) {
        // Above the bar on a terminal, which is drawn again below it.
        out += (terminal_ && drawn_ && !quiet_ ? "\r\x1b[K" : "") + std::string("failed: ") + error + "\n";
    }
    if (quiet_) return out;
    const double now = clock_();
    if (terminal_) {
        if (state == ClipState::Failed || done_ == total_ || now - last_ >= kTerminalInterval || !drawn_) {
            out += line();
            drawn_ = true;
            last_ = now;
        }
    } else if (done_ < total_ && now - last_ >= kPipeInterval) {
        out += line();
        last_ = now;
    }
    return out;
}

std::string BatchProgress::finish()
{
    return terminal_ && drawn_ && !quiet_ ? "\n" : "";
}

}  // namespace vlm::apps
