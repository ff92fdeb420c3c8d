#pragma once
// The main window's controls: identifiers, kinds and texts, in creation order (also the tab order).

#include <array>

namespace lapsmith {

/// Identifiers of the child controls. Plain labels share 0 and the grey hints share 1.
enum ControlId : int {
    kLabelId = 0,
    kHintId = 1,
    kInputEdit = 100,
    kFolderButton = 101,
    kDatButton = 102,
    kModeCopy = 103,
    kModeInPlace = 104,
    kModeCheck = 105,
    kOutputEdit = 106,
    kBrowseButton = 107,
    kTolEdit = 108,
    kSkipEdit = 109,
    kJobsEdit = 110,
    kForceBox = 111,
    kAsphaltBox = 112,
    kNoWallsBox = 113,
    kStartButton = 114,
    kStopButton = 115,
    kOpenButton = 116,
    kProgressBar = 117,
    kStatusText = 118,
    kTrackList = 119,
    kLogEdit = 120,
};

enum class ControlKind { Label, Hint, Edit, PushButton, RadioButton, CheckBox, ProgressBar, List };

struct ControlSpec {
    int id;
    ControlKind kind;
    const char* text;
};

inline constexpr int kControlCount = 31;

/// Every control of the window, in creation order; the layout's rectangles use the same order.
inline constexpr std::array<ControlSpec, kControlCount> kControls{{
    {kLabelId, ControlKind::Label, "Input:"},
    {kHintId, ControlKind::Hint,
     "a whole TRACKS folder, one track folder (loose .trk + .3do), or a single track .DAT"},
    {kLabelId, ControlKind::Label, "Mode:"},
    {kLabelId, ControlKind::Label, "Output:"},
    {kHintId, ControlKind::Hint,
     "for a folder: a NEW folder that becomes a full copy of the input with the rebuilt tracks in it"},
    {kLabelId, ControlKind::Label, "Tolerance"},
    {kHintId, ControlKind::Hint, "in  (0.25; 0.5 = fewer polygons)"},
    {kLabelId, ControlKind::Label, "Skip if 90% within"},
    {kHintId, ControlKind::Hint, "in"},
    {kLabelId, ControlKind::Label, "Parallel jobs"},
    {kInputEdit, ControlKind::Edit, ""},
    {kFolderButton, ControlKind::PushButton, "Folder..."},
    {kDatButton, ControlKind::PushButton, ".DAT..."},
    {kModeCopy, ControlKind::RadioButton, "Write a rebuilt copy"},
    {kModeInPlace, ControlKind::RadioButton, "Rebuild in place (keeps *.orig)"},
    {kModeCheck, ControlKind::RadioButton, "Check only"},
    {kOutputEdit, ControlKind::Edit, ""},
    {kBrowseButton, ControlKind::PushButton, "Browse..."},
    {kTolEdit, ControlKind::Edit, ""},
    {kSkipEdit, ControlKind::Edit, ""},
    {kJobsEdit, ControlKind::Edit, ""},
    {kForceBox, ControlKind::CheckBox, "Rebuild even tracks that already match"},
    {kAsphaltBox, ControlKind::CheckBox, "Asphalt only"},
    {kNoWallsBox, ControlKind::CheckBox, "Don't split/shift walls"},
    {kStartButton, ControlKind::PushButton, "Start"},
    {kStopButton, ControlKind::PushButton, "Stop"},
    {kOpenButton, ControlKind::PushButton, "Open folder"},
    {kProgressBar, ControlKind::ProgressBar, ""},
    {kStatusText, ControlKind::Label, "Ready"},
    {kTrackList, ControlKind::List, ""},
    {kLogEdit, ControlKind::Edit, ""},
}};

/// The list's columns, with their widths at 96 DPI.
struct ColumnSpec {
    const char* title;
    int width;
};
inline constexpr std::array<ColumnSpec, 4> kColumns{{
    {"Track", 190},
    {"Status", 240},
    {"Before (median / p90 / max)", 250},
    {"After", 250},
}};

}  // namespace lapsmith
