// The dialogs' font and the application's icon (resource 128).
#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>

class QLabel;

// The dialogs' font: DejaVu Sans Condensed at 8 points, whose captions fit the templates'
// rectangles. Every installation of the package has it (fonts-dejavu-extra is a dependency).
inline constexpr double dialog_font_points = 8.0;
QFont dialog_font();
// Whether every caption of both templates fits its rectangle in this font: labels as a label
// widget measures itself, buttons with the style's margin, the counters with twelve digits
// and the ratio with a sign and six digits.
bool captions_fit_in(const QFont& font);

// A caption a pixel or two wider than its rectangle is set with its letters a little closer
// together, never closer than this (percent of the font's own spacing), rather than cut.
inline constexpr int tightest_caption_spacing = 95;
// Sets the label's letter spacing as close as it needs for its text to fit this width, down
// to tightest_caption_spacing; false when even that is too wide.
bool fit_caption(QLabel* label, int width);

// The colours the Compare Methods window marks a row's state with, in its table and charts.
enum class status_colour { failed, best, plain };

// The contrast between two colours as the accessibility guidelines measure it: from 1 (the
// same luminance) to 21 (black on white).
double contrast_ratio(const QColor& a, const QColor& b);
// The least contrast a status colour keeps against the background it is drawn on.
inline constexpr double least_status_contrast = 4.5;
// The status colour for drawing on this background: its usual shade where that stands out
// enough, otherwise the same hue lightened (on a dark background) or darkened until it does.
QColor status_colour_on(status_colour kind, const QColor& background);

// The icon's two pictures, 32 by 32 and 16 by 16 pixels in 16 colours.
QPixmap icon_picture(int size);
QIcon application_icon();
