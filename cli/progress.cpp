/*
 * Builds the text of a one-line progress bar and keeps the state to redraw it in place. The track
 * list has to come first, as it resets the counts and lets the bar draw at all. After that, a
 * track's start or finish only changes state, and nothing shows until the next draw. Drawing and
 * clearing share the length of the text on the line, which tells them how much to blank out.
 */
#include "cli/progress.h"

#include <algorithm>

#include "cli/terminal.h"

namespace lapsmith::cli {

namespace {

constexpr std::size_t kBarWidth = 20;

}  // namespace

std::string progress_line(int done, int total, const std::string& current, int width) {
    const std::size_t line_width = width > 1 ? static_cast<std::size_t>(width - 1) : 1;
    // Integer division rounds down, so a bar is full only once done reaches total: 11 of 12 gives
    // 20 * 11 / 12 = 18 marks. The clamp keeps the unsigned subtraction below from wrapping round.
    std::size_t filled = total > 0 ? kBarWidth * static_cast<std::size_t>(std::clamp(done, 0, total)) /
                                         static_cast<std::size_t>(total)
                                   : 0;
    std::string line = "[";
    line.append(filled, '#');
    line.append(kBarWidth - filled, ' ');
    line += "] ";
    line += std::to_string(done);
    line += '/';
    line += std::to_string(total);
    if (!current.empty()) {
        line += ' ';
        line += current;
    }
    if (line.size() > line_width) {
        std::size_t cut = line_width;
        // Never split a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
    }
    return line;
}

void ProgressBar::set_tracks(const std::vector<std::string>& names) {
    names_ = names;
    counted_ = true;
    running_.clear();
    done_ = 0;
}

void ProgressBar::started(std::size_t index) {
    running_.push_back(index);
}

void ProgressBar::finished(std::size_t index) {
    std::erase(running_, index);
    ++done_;
}

void ProgressBar::clear() {
    if (!enabled_ || drawn_ == 0) return;
    // Two characters more than the text: a carriage return to reach the line's start, and another
    // to bring the cursor back after the spaces.
    std::string blank(drawn_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    put_text(out_, blank);
    std::fflush(out_);
    drawn_ = 0;
}

void ProgressBar::draw() {
    if (!enabled_ || !counted_) return;
    std::string current;
    if (!running_.empty() && running_.back() < names_.size()) current = names_[running_.back()];
    std::string line = progress_line(done_, static_cast<int>(names_.size()), current, width_);
    // Taken before the padding and the carriage return, so that drawn_ counts the text alone.
    std::size_t length = line.size();
    // Padding wipes what is left of a longer previous line.
    line.resize(std::max(length, drawn_), ' ');
    line.insert(line.begin(), '\r');
    put_text(out_, line);
    std::fflush(out_);
    drawn_ = length;
}

}  // namespace lapsmith::cli
