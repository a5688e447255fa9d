/*
 * Supplies the layout of both dialogs as constant tables and turns their dialog units into pixels.
 * Each template pairs a size and title with a span over its control array, and the accessors hand
 * out references to these objects. Font checking walks the same rows through to_px, so a changed
 * caption or rectangle is measured against the dialog font as well.
 */
#include "shell/dialog_template.h"

namespace dialog_unit {
// Because position and size round separately, a right edge can differ by a pixel from the
// converted sum: the progress bar's 13 + 161 gives 20 + 242 = 262, while 174 units convert to 261.
QRect to_px(int x, int y, int width, int height) {
  return QRect(to_px_x(x), to_px_y(y), to_px_x(width), to_px_y(height));
}
}  // namespace dialog_unit

namespace {

using enum control_kind;
namespace id = control_id;

// A group box comes before the rows lying inside it. A button caption needs 6 pixels to spare: 41
// units make 62 pixels, leaving 56 for the text.
constexpr control_template main_controls[] = {
    {group_box, id::none, "&Files", 7, 7, 175, 36, style_none},
    {label, id::none, "&Source File:", 9, 15, 37, 8, style_none},
    {text_box, id::source, "", 46, 13, 115, 13, style_none},
    {push_button, id::browse_source, "...", 162, 13, 16, 13, style_none},
    {label, id::none, "Des&t. File:", 9, 28, 32, 8, style_none},
    {text_box, id::dest, "", 46, 26, 115, 13, style_none},
    {push_button, id::browse_dest, "...", 162, 27, 16, 13, style_none},
    {group_box, id::none, "&Algorithm", 7, 49, 175, 48, style_none},
    {label, id::none, "&Method:", 9, 57, 27, 8, style_none},
    {drop_down_list, id::method, "", 44, 55, 133, 30, style_none},
    {label, id::none, "&Password:", 10, 72, 33, 8, style_none},
    {password_box, id::password, "", 43, 70, 118, 23, style_none},
    {push_button, id::password_file, "...", 163, 71, 16, 13, style_none},
    {group_box, id::none, "Co&ding", 7, 98, 175, 42, style_none},
    {label, id::none, "Status:", 13, 118, 23, 8, style_none},
    // The counters take the whole row, room for every digit; the ratio sits at the end of
    // the status row, wide enough for its sign. The captions of this group are a little
    // wider than the template's, for the dialog's font at 8 points; a status too long for the
    // line is narrowed, not cut.
    {label, id::status, "Idle", 42, 117, 76, 9, style_sunken | style_fit},
    {label, id::none, "Read:", 13, 108, 20, 8, style_none},
    {label, id::read, "0", 33, 108, 58, 8, style_right | style_fit},
    {label, id::none, "Written:", 94, 108, 27, 8, style_none},
    {label, id::written, "0", 121, 108, 57, 8, style_right | style_fit},
    {push_button, id::ok, "&Close", 7, 144, 41, 14, style_none},
    {push_button, id::encode, "&Encode", 51, 144, 41, 14, style_default},
    {push_button, id::decode, "&Decode", 95, 144, 41, 14, style_none},
    {push_button, id::help, "&Help", 141, 144, 41, 14, style_none},
    {progress_bar, id::progress, "", 13, 128, 161, 9, style_none},
    {label, id::none, "Ratio:", 120, 118, 20, 8, style_none},
    {label, id::ratio, "0%", 141, 118, 37, 8, style_right | style_fit},
};

// ZORVAK_VERSION is joined to the caption at compile time, so it must be a string literal, and the
// whole line has to fit 72 units, or 108 pixels.
constexpr control_template about_controls[] = {
    {icon, id::none, "", 11, 17, 18, 20, style_none},
    {label, id::none, "Zorvak Version " ZORVAK_VERSION, 40, 10, 72, 8, style_none},
    {label, id::none, "Tarnel Version 2.0", 40, 22, 68, 8, style_none},
    {push_button, id::ok, "OK", 178, 7, 32, 14, style_default},
};

// The span does not own its rows; it stays valid because the arrays have static storage. 189 by
// 165 units come to 284 by 268 pixels.
constexpr dialog_template main_template{102, "Zorvak", 189, 165, main_controls};
constexpr dialog_template about_template{100, "About Zorvak", 217, 55, about_controls};

// The ratio is the one control with an ID that is left out.
constexpr int tooltip_order[] = {id::source, id::dest,     id::browse_source, id::browse_dest,
                                 id::method, id::password, id::password_file, id::status,
                                 id::read,   id::written,  id::progress,      id::ok,
                                 id::encode, id::decode,   id::help};

}  // namespace

const dialog_template& main_dialog_template() {
  return main_template;
}
const dialog_template& about_dialog_template() {
  return about_template;
}
// The view covers static data, so callers may keep it.
std::span<const int> tooltip_controls() {
  return tooltip_order;
}
