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
    kReportButton = 121,
    kSettleBox = 122,
    kReachEdit = 123,
    kModeRestore = 124,
    kDryRunBox = 125,
    kFromOrigBox = 126,
};

enum class ControlKind { Label, Hint, Edit, PushButton, RadioButton, CheckBox, ProgressBar, List };

struct ControlSpec {
    int id;
    ControlKind kind;
    const char* text;
};

inline constexpr int kControlCount = 38;

/// Positions in kControls. Each label comes right before the control it names, so its access key
/// moves the focus there; the tab order of the controls that take focus is unchanged by the labels.
enum ControlSlot : int {
    kSlotInputLabel,
    kSlotInputEdit,
    kSlotFolder,
    kSlotDat,
    kSlotInputHint,
    kSlotModeLabel,
    kSlotModeCopy,
    kSlotModeInPlace,
    kSlotModeCheck,
    kSlotModeRestore,
    kSlotDryRun,
    kSlotFromOrig,
    kSlotOutputLabel,
    kSlotOutputEdit,
    kSlotBrowse,
    kSlotOutputHint,
    kSlotTolLabel,
    kSlotTolEdit,
    kSlotTolHint,
    kSlotSkipLabel,
    kSlotSkipEdit,
    kSlotSkipHint,
    kSlotJobsLabel,
    kSlotJobsEdit,
    kSlotForce,
    kSlotAsphalt,
    kSlotNoWalls,
    kSlotSettle,
    kSlotReachEdit,
    kSlotReachHint,
    kSlotStart,
    kSlotStop,
    kSlotOpen,
    kSlotReport,
    kSlotProgress,
    kSlotStatus,
    kSlotList,
    kSlotLog,
};

/// Every control of the window, in creation order; the layout's rectangles use the same order.
/// An '&' marks the access key (Alt+letter); no two controls share one.
inline constexpr std::array<ControlSpec, kControlCount> kControls{{
    {kLabelId, ControlKind::Label, "&Input:"},
    {kInputEdit, ControlKind::Edit, ""},
    {kFolderButton, ControlKind::PushButton, "&Folder..."},
    {kDatButton, ControlKind::PushButton, ".&DAT..."},
    {kHintId, ControlKind::Hint,
     "a whole TRACKS folder, one track folder (loose .trk + .3do), or a single track .DAT"},
    {kLabelId, ControlKind::Label, "&Mode:"},
    {kModeCopy, ControlKind::RadioButton, "Write a rebuilt &copy"},
    {kModeInPlace, ControlKind::RadioButton, "Rebuild in &place (keeps *.orig)"},
    {kModeCheck, ControlKind::RadioButton, "C&heck only"},
    {kModeRestore, ControlKind::RadioButton, "Restore ori&ginals"},
    {kDryRunBox, ControlKind::CheckBox, "Dr&y run (write nothing)"},
    {kFromOrigBox, ControlKind::CheckBox, "Start from th&e originals (.orig)"},
    {kLabelId, ControlKind::Label, "O&utput:"},
    {kOutputEdit, ControlKind::Edit, ""},
    {kBrowseButton, ControlKind::PushButton, "&Browse..."},
    {kHintId, ControlKind::Hint,
     "for a folder: a NEW folder that becomes a full copy of the input with the rebuilt tracks in it"},
    {kLabelId, ControlKind::Label, "&Tolerance"},
    {kTolEdit, ControlKind::Edit, ""},
    {kHintId, ControlKind::Hint, "in  (0.25; 0.5 = fewer polygons)"},
    {kLabelId, ControlKind::Label, "S&kip if 90% within"},
    {kSkipEdit, ControlKind::Edit, ""},
    {kHintId, ControlKind::Hint, "in"},
    {kLabelId, ControlKind::Label, "Parallel &jobs"},
    {kJobsEdit, ControlKind::Edit, ""},
    {kForceBox, ControlKind::CheckBox, "Rebuild e&ven tracks that already match"},
    {kAsphaltBox, ControlKind::CheckBox, "&Asphalt only"},
    {kNoWallsBox, ControlKind::CheckBox, "Don't split/shift &walls"},
    {kSettleBox, ControlKind::CheckBox, "Sett&le road off by up to"},
    {kReachEdit, ControlKind::Edit, ""},
    {kHintId, ControlKind::Hint, "in"},
    {kStartButton, ControlKind::PushButton, "&Start"},
    {kStopButton, ControlKind::PushButton, "St&op"},
    {kOpenButton, ControlKind::PushButton, "Ope&n folder"},
    {kReportButton, ControlKind::PushButton, "&Report"},
    {kProgressBar, ControlKind::ProgressBar, ""},
    {kStatusText, ControlKind::Label, "Ready"},
    {kTrackList, ControlKind::List, ""},
    {kLogEdit, ControlKind::Edit, ""},
}};

/// The access key of a control's text: the letter after the first single '&', lowered; 0 for none.
char access_key(const char* text);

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
