// The two dialog templates, 102 (the main dialog) and 100 (the About box), as data: every
// control's kind, ID, caption and rectangle in dialog units, in creation and tab order. The
// dialogs are built from these tables, so the layout lives in one place.
#pragma once

#include <QRect>
#include <span>

namespace dialog_unit {
// The dialog font's base units at 96 dpi: a horizontal unit is 6/4 px and a vertical unit
// 13/8 px. Qt's own scaling takes care of other densities.
inline constexpr int base_x = 6;
inline constexpr int base_y = 13;

// Rounds half away from zero, so that -n units are the mirror image of n units.
constexpr int mul_div(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  return static_cast<int>(product >= 0 ? (product + denominator / 2) / denominator
                                       : -((-product + denominator / 2) / denominator));
}
constexpr int to_px_x(int units) {
  return mul_div(units, base_x, 4);
}
constexpr int to_px_y(int units) {
  return mul_div(units, base_y, 8);
}
// Each of x, y, width and height is converted on its own.
QRect to_px(int x, int y, int width, int height);
}  // namespace dialog_unit

enum class control_kind {
  group_box,
  label,
  text_box,
  push_button,
  drop_down_list,
  password_box,
  progress_bar,
  icon
};

// Control IDs of the main dialog, kept as each widget's object name.
namespace control_id {
inline constexpr int none = -1;
inline constexpr int ok = 1;  // the Close button; OK in the About box
inline constexpr int source = 1000;
inline constexpr int dest = 1001;
inline constexpr int browse_source = 1002;
inline constexpr int browse_dest = 1003;
inline constexpr int method = 1004;
inline constexpr int encode = 1005;
inline constexpr int password_file = 1006;
inline constexpr int decode = 1007;
inline constexpr int password = 1008;
inline constexpr int status = 1009;
inline constexpr int read = 1010;
inline constexpr int written = 1011;
inline constexpr int progress = 1012;
inline constexpr int ratio = 1021;
inline constexpr int help = 57670;
}  // namespace control_id

// Text alignment and frame notes a control carries.
enum control_style : unsigned {
  style_none = 0,
  style_right = 1,    // right-aligned text
  style_sunken = 2,   // sunken frame
  style_default = 4,  // the default push button
  style_fit = 8,      // a label whose text is narrowed rather than cut when it is too wide
};

struct control_template {
  control_kind kind;
  int id;                   // control_id::none for controls without an ID
  const char* caption;      // with '&' before the mnemonic letter
  int x, y, width, height;  // dialog units
  unsigned style;
};

struct dialog_template {
  int id;
  const char* caption;
  int width, height;  // dialog units
  std::span<const control_template> controls;
};

const dialog_template& main_dialog_template();   // template 102
const dialog_template& about_dialog_template();  // template 100

// The controls that get a tooltip, in the order they are registered; each tip is the string
// stored under the control's own ID.
std::span<const int> tooltip_controls();

// The drop-down list's closed field: as tall as the text boxes beside it. The rest of the
// template's height is the list that drops down.
inline constexpr int drop_down_field_height = 13;
