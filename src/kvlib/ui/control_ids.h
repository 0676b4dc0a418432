// Control IDs, each declared once with its name. A dialog lists its own controls
// in one X-list of (name, number) rows,
//   #define MY_DIALOG_IDS(X) X(IDDV_THINGS, 4400) X(IDDB_AddThing, 4401)
// and takes from that list both the enum its code switches on and the rows of the
// program's ID table, through which the dialog table file and the help texts name
// the controls:
//   enum MyIds : int { MY_DIALOG_IDS(KVUI_ID_ENUM) };
//   inline constexpr kvui::IdName kMyIdNames[] = {MY_DIALOG_IDS(KVUI_ID_ROW)};
//   inline constexpr kvui::DialogIds kMyDialog{"MyDialog", kMyIdNames};
// A control added to the list is in the ID table and in its dialog's range at
// once; there is no second list of numbers to keep in step.
#pragma once
#include <cstdint>
#include <span>

#define KVUI_ID_ENUM(name, number) name = number,
#define KVUI_ID_ROW(name, number) ::kvui::IdName{number, #name},

namespace kvui {

struct IdName {
  int id;
  const char* name;
};

// A dialog's name (its section in the dialog table file, its help texts' dialog)
// and the IDs of its own controls. The common IDs below belong to every dialog
// and are not repeated here.
struct DialogIds {
  const char* name;
  std::span<const IdName> ids;
  uint8_t flag = 0;  // the dialog table's flag byte
};

// The IDs every dialog shares (the "global" range of the dialog table).
#define KVUI_COMMON_IDS(X) \
  X(NOID, 0)               \
  X(IDOK, 1)               \
  X(IDCANCEL, 2)           \
  X(IDAPPLY, 30)           \
  X(IDFIND, 32)            \
  X(IDSEPARATOR, 35)       \
  X(IDDS_STATUSBAR, 36)    \
  X(IDDB_SPINBUTTON, 37)   \
  X(IDDB_BUTTON1, 40)      \
  X(IDDB_BUTTON2, 41)      \
  X(IDDB_BUTTON3, 42)      \
  X(IDDB_BUTTON4, 43)      \
  X(IDDB_BUTTON5, 44)      \
  X(IDDB_OKBUTTON1, 45)    \
  X(IDDB_OKBUTTON2, 46)    \
  X(IDDB_OKBUTTON3, 47)    \
  X(IDDB_APPLYBUTTON1, 48) \
  X(IDDB_APPLYBUTTON2, 49) \
  X(IDDB_APPLYBUTTON3, 50) \
  X(IDC_DIALOGMIN, 51)     \
  X(IDB_HELP, 52)

enum CommonIds : int { KVUI_COMMON_IDS(KVUI_ID_ENUM) };
inline constexpr IdName kCommonIdNames[] = {KVUI_COMMON_IDS(KVUI_ID_ROW)};

}  // namespace kvui
