#include "shell/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

#include "frame/strings.h"
#include "shell/dialog_template.h"
#include "shell/password_box.h"

namespace {

namespace id = control_id;

QWidget* control_of(QWidget* dialog, int control) {
  return dialog->findChild<QWidget*>(QString::number(control), Qt::FindDirectChildrenOnly);
}

// Names for controls whose caption does not say what they are.
struct control_name {
  int id;
  const char* name;
};
constexpr control_name names[] = {
    {id::source, "Source file"},
    {id::dest, "Destination file"},
    {id::browse_source, "Browse for the source file"},
    {id::browse_dest, "Browse for the destination file"},
    {id::method, "Method"},
    {id::password, "Password"},
    {id::password_file, "Load the password from a file"},
    {id::progress, "Progress"},
};

// The captions without a mnemonic and the values they name.
struct caption_for {
  const char* caption;
  int value;
};
constexpr caption_for value_captions[] = {
    {"Status:", id::status},
    {"Read:", id::read},
    {"Written:", id::written},
    {"Ratio:", id::ratio},
};

// The password box as a password field: its value is what the screen shows (masks), never
// the text it holds.
class password_box_accessible : public QAccessibleWidget {
 public:
  explicit password_box_accessible(QWidget* box)
      : QAccessibleWidget(box, QAccessible::EditableText) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.passwordEdit = true;
    state.editable = true;
    state.multiLine = true;
    state.focusable = true;
    return state;
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value)
      return static_cast<const QPlainTextEdit*>(widget())->document()->toPlainText();
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* password_box_factory(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("password_box") && object && object->isWidgetType())
    return new password_box_accessible(static_cast<QWidget*>(object));
  return nullptr;
}

}  // namespace

void install_password_box_accessibility() {
  static const bool installed = (QAccessible::installFactory(password_box_factory), true);
  (void)installed;
}

void describe_main_dialog(QWidget* dialog) {
  install_password_box_accessibility();
  for (const control_name& entry : names)
    if (QWidget* widget = control_of(dialog, entry.id))
      widget->setAccessibleName(QString::fromUtf8(entry.name));
  for (int control : tooltip_controls())
    if (QWidget* widget = control_of(dialog, control))
      widget->setAccessibleDescription(QString::fromStdString(string_table(control)));
  for (QLabel* label : dialog->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    for (const caption_for& entry : value_captions)
      if (label->text() == QString::fromUtf8(entry.caption))
        label->setBuddy(control_of(dialog, entry.value));
  }
}
