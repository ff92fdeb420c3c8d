#pragma once
// Drives the real main window in this process the way a user would: through window messages to its
// controls, with modal message boxes found by their caption and answered from a helper thread.

#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "window/main_window_win32.h"

namespace lapsmith::gui {

/// One open main window and the process-wide state it needs.
class Driver {
  public:
    /// start_input stands for a command-line argument.
    explicit Driver(const Ui& ui, const std::string& start_input = "");
    ~Driver();  // closes a window still open (answering a quit question with OK) and joins the run

    HWND hwnd() const { return window_->hwnd; }
    bool open() const { return window_->hwnd != nullptr; }
    MainWindow& window() { return *window_; }
    const MainWindow& window() const { return *window_; }
    HWND control(int id) const { return GetDlgItem(window_->hwnd, id); }

    void set_text(int id, const std::string& text);
    std::string text(int id) const;
    /// A mouse click as the button control itself turns it into (BM_CLICK).
    void click(int id);
    bool checked(int id) const;
    bool enabled(int id) const;

    int rows() const;
    std::string cell(int row, int column) const;
    int progress_pos() const;
    int progress_max() const;
    std::string log() const;

    /// The screen rectangle of a cell, and the point at its middle in the list's client coordinates.
    POINT cell_middle(int row, int column) const;
    /// The text the list's hover tip holds now (empty when it has none).
    std::string tip() const;

    /// Handles messages as the message loop does until done() holds; false when `limit` passed first.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(60));
    /// Handles the messages waiting now.
    void pump();
    /// Sends WM_CLOSE and handles messages until the window is gone (or the close was refused).
    void close();

  private:
    std::unique_ptr<MainWindow> window_;
};

/// A message box that was found, read and answered.
struct SeenBox {
    bool found = false;
    std::string text;
};

/// Waits on a helper thread for the next message box captioned "Lapsmith", reads its text and
/// presses the button `answer` (IDOK, IDCANCEL). The future is ready once the box was answered
/// or `limit` passed without one.
std::future<SeenBox> answer_next_box(int answer, std::chrono::milliseconds limit = std::chrono::seconds(30));

/// A drop of one path, as the shell hands it to a window that accepts files (the window frees it).
HDROP drop_of(const std::filesystem::path& path);

/// The INI file the window reads and writes (beside this program).
std::filesystem::path ini_file();

/// Writes a track folder <folder>/<name>/<name>.trk and .3do.
void write_track_folder(const std::filesystem::path& folder, const std::string& name, const Bytes& trk,
                        const Bytes& model);

}  // namespace lapsmith::gui
