#pragma once
// The progress bar that a console run draws on a terminal.

#include <cstdio>
#include <string>
#include <vector>

namespace lapsmith::cli {

/// "[#####               ] 3/12 NAME": tracks done of total, then the name of the track most recently
/// started that is still running; one character narrower than the terminal's width, so it never
/// wraps.
std::string progress_line(int done, int total, const std::string& current, int width = 80);

/// Draws progress_line on a terminal, redrawn in place, once the number of tracks is known. A
/// disabled bar does nothing at all.
class ProgressBar {
  public:
    ProgressBar(std::FILE* out, bool enabled, int width = 80) : out_(out), enabled_(enabled), width_(width) {}

    void set_tracks(const std::vector<std::string>& names);
    void started(std::size_t index);
    void finished(std::size_t index);
    /// Wipes the bar, so that other output can be written on its line.
    void clear();
    void draw();

  private:
    std::FILE* out_;
    bool enabled_;
    int width_;
    bool counted_ = false;  // the track list has come
    std::vector<std::string> names_;
    std::vector<std::size_t> running_;  // in the order they started
    int done_ = 0;
    std::size_t drawn_ = 0;  // characters on the line now
};

}  // namespace lapsmith::cli
