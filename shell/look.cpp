#include "shell/look.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <algorithm>
#include <cmath>

#include "shell/dialog_template.h"
#include "shell/resources/zorvak-16.xpm"
#include "shell/resources/zorvak-32.xpm"

namespace {

// Room a push button needs around its caption, as the style's button margin leaves it.
constexpr int button_padding = 6;

// Every caption fits its rectangle (labels as a label widget measures itself), the counter
// labels hold twelve digits (a terabyte) at full width, and the ratio a signed value.
bool captions_fit(const QFont& font, const dialog_template& form) {
  const QFontMetrics metrics(font);
  QLabel probe;
  QLabel named;  // a label that names a control shows its mnemonic underlined, not as "&"
  probe.setFont(font);
  probe.setBuddy(&named);
  for (const control_template& item : form.controls) {
    const QString caption = QString::fromUtf8(item.caption);
    if (caption.isEmpty()) continue;
    const QRect rect = dialog_unit::to_px(item.x, item.y, item.width, item.height);
    QSize needed = metrics.size(Qt::TextShowMnemonic, caption);
    if (item.kind == control_kind::label) {
      if (item.id == control_id::read || item.id == control_id::written)
        probe.setText(QStringLiteral("999999999999"));
      else if (item.id == control_id::ratio)
        probe.setText(QStringLiteral("-99.9999%"));
      else
        probe.setText(caption);
      probe.setFont(font);
      if (item.id != control_id::read && item.id != control_id::written &&
          item.id != control_id::ratio)
        fit_caption(&probe, rect.width());
      needed = probe.sizeHint();
    } else if (item.kind == control_kind::push_button) {
      needed.rwidth() += button_padding;
    }
    if (needed.width() > rect.width() || needed.height() > rect.height()) return false;
  }
  return true;
}

}  // namespace

bool fit_caption(QLabel* label, int width) {
  QFont font = label->font();
  for (int spacing = 100; spacing >= tightest_caption_spacing; --spacing) {
    font.setLetterSpacing(QFont::PercentageSpacing, spacing);
    label->setFont(font);
    if (label->sizeHint().width() <= width) return true;
  }
  return false;
}

QFont dialog_font() {
  static const QFont chosen = [] {
    // The package depends on the fonts that hold the condensed face. Where it is missing (a
    // build from source), the regular face is asked for at the same narrow width.
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    if (!QFontDatabase::families().contains(font.family())) {
      font.setFamily(QStringLiteral("DejaVu Sans"));
      font.setStretch(QFont::SemiCondensed);
    }
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(dialog_font_points);
    return font;
  }();
  return chosen;
}

bool captions_fit_in(const QFont& font) {
  return captions_fit(font, main_dialog_template()) && captions_fit(font, about_dialog_template());
}

namespace {

double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
         0.0722 * linear(colour.blueF());
}

QColor mixed(const QColor& from, const QColor& to, double share) {
  auto channel = [share](double a, double b) { return a + (b - a) * share; };
  return QColor::fromRgbF(static_cast<float>(channel(from.redF(), to.redF())),
                          static_cast<float>(channel(from.greenF(), to.greenF())),
                          static_cast<float>(channel(from.blueF(), to.blueF())));
}

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
  const double first = luminance(a), second = luminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor status_colour_on(status_colour kind, const QColor& background) {
  QColor usual;
  switch (kind) {
    case status_colour::failed:
      usual = QColor(0xb0, 0x20, 0x18);
      break;
    case status_colour::best:
      usual = QColor(0x2e, 0x8b, 0x3e);
      break;
    case status_colour::plain:
      usual = QColor(0x5b, 0x84, 0xc4);
      break;
  }
  if (contrast_ratio(usual, background) >= least_status_contrast) return usual;
  // Towards whichever of white and black stands further from the background.
  const QColor target =
      contrast_ratio(Qt::white, background) >= contrast_ratio(Qt::black, background)
          ? QColor(Qt::white)
          : QColor(Qt::black);
  for (int step = 1; step <= 50; ++step) {
    const QColor candidate = mixed(usual, target, step / 50.0);
    if (contrast_ratio(candidate, background) >= least_status_contrast) return candidate;
  }
  return target;
}

QPixmap icon_picture(int size) {
  return QPixmap(size >= 32 ? zorvak_32_xpm : zorvak_16_xpm);
}

QIcon application_icon() {
  QIcon icon;
  icon.addPixmap(icon_picture(32));
  icon.addPixmap(icon_picture(16));
  return icon;
}
