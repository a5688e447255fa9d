#include "shell/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

#include "frame/strings.h"
#include "shell/dialog_template.h"
#include "shell/password_box.h"
#include "shell/shell_strings.h"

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

// Names the file dialogs the main dialog opens, as they are first shown. A new child is
// watched until it is first shown (a file dialog is not yet one when it is added).
class file_dialog_namer : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent()) {
      if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) child->installEventFilter(this);
      }
    } else if (event->type() == QEvent::Show) {
      watched->removeEventFilter(this);
      if (auto* chooser = qobject_cast<QFileDialog*>(watched)) describe_file_dialog(chooser);
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void describe_file_dialog(QFileDialog* chooser) {
  // Each part with the caption beside it, which labels it for assistive technology (a
  // drop-down list is named by its value on this desktop, so its caption must say what it is).
  const struct {
    const char* object;
    const char* caption;
    const char* name;
    const char* description;
  } parts[] = {
      {"lookInCombo", "lookInLabel", "Look in", "The folder whose files are listed."},
      {"fileTypeCombo", "fileTypeLabel", "Files of type", "Which files the list shows."},
      {"fileNameEdit", "fileNameLabel", "File name", "The name of the file to choose."},
  };
  for (const auto& part : parts) {
    auto* widget = chooser->findChild<QWidget*>(QString::fromLatin1(part.object));
    if (!widget) continue;
    widget->setAccessibleName(QString::fromUtf8(part.name));
    widget->setAccessibleDescription(QString::fromUtf8(part.description));
    auto* caption = chooser->findChild<QLabel*>(QString::fromLatin1(part.caption));
    if (caption && !caption->buddy() && caption->parentWidget() == widget->parentWidget())
      caption->setBuddy(widget);
  }
  const QString password_filter =
      QString::fromStdString(shell_string_table(shell_string::password_filter));
  if (chooser->nameFilters().contains(password_filter)) {
    chooser->setAccessibleName(QStringLiteral("Password file"));
    chooser->setAccessibleDescription(
        QStringLiteral("Choose the file whose content becomes the password."));
  }
}

void install_password_box_accessibility() {
  static const bool installed = (QAccessible::installFactory(password_box_factory), true);
  (void)installed;
}

void describe_main_dialog(QWidget* dialog) {
  install_password_box_accessibility();
  dialog->installEventFilter(new file_dialog_namer(dialog));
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
