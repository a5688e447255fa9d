/*
 * Builds a fixed-size box in one pass over a dialog template, turning its controls into child
 * widgets placed at dialog-unit positions converted to pixels.
 */
#include "shell/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "shell/dialog_template.h"
#include "shell/look.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const dialog_template& form = about_dialog_template();
  setWindowTitle(QString::fromUtf8(form.caption));
  // Set on the dialog so that the labels and buttons created below inherit it.
  setFont(dialog_font());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(dialog_unit::to_px_x(form.width), dialog_unit::to_px_y(form.height));

  for (const control_template& item : form.controls) {
    const QRect rect = dialog_unit::to_px(item.x, item.y, item.width, item.height);
    const QString caption = QString::fromUtf8(item.caption);
    QWidget* widget = nullptr;
    if (item.kind == control_kind::icon) {
      // An icon control takes the icon's own size at the template's position.
      auto* picture = new QLabel(this);
      picture->setPixmap(icon_picture(32));
      picture->setGeometry(rect.x(), rect.y(), 32, 32);
      continue;
    }
    if (item.kind == control_kind::push_button) {
      auto* button = new QPushButton(caption, this);
      button->setDefault(item.style & style_default);
      // Whatever its ID, a push button closes the box with the Accepted result.
      connect(button, &QPushButton::clicked, this, &QDialog::accept);
      widget = button;
    } else {
      widget = new QLabel(caption, this);
    }
    widget->setGeometry(rect);
    // The name is the ID in decimal, so findChild() can look a control up by number; icons never
    // get here and stay unnamed.
    if (item.id != control_id::none) widget->setObjectName(QString::number(item.id));
  }
}
