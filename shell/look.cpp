#include "shell/look.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>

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
      needed = probe.sizeHint();
    } else if (item.kind == control_kind::push_button) {
      needed.rwidth() += button_padding;
    }
    if (needed.width() > rect.width() || needed.height() > rect.height()) return false;
  }
  return true;
}

}  // namespace

QFont dialog_font() {
  static const QFont chosen = [] {
    const QStringList families = QFontDatabase::families();
    QString family = QStringLiteral("DejaVu Sans Condensed");
    if (!families.contains(family)) family = QStringLiteral("DejaVu Sans");
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    // The largest size from 8 points down at which every caption fits its rectangle.
    for (double points = 8.0; points >= 6.0; points -= 0.5) {
      font.setPointSizeF(points);
      if (captions_fit(font, main_dialog_template()) && captions_fit(font, about_dialog_template()))
        break;
    }
    return font;
  }();
  return chosen;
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
