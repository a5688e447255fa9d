#include "shell/accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTextCursor>
#include <QWidget>
#include <algorithm>

#include "frame/strings.h"
#include "shell/dialog_template.h"
#include "shell/password_box.h"
#include "shell/shell_strings.h"

namespace {

namespace id = control_id;

// Properties by which the factory knows the widgets it describes.
constexpr const char* caption_property = "zorvak_caption";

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

// A drop-down list named by what it is (the method list: "Method"), its value the entry shown.
// (The platform's own interface names a drop-down list by its current text.)
class list_accessible : public QAccessibleWidget {
 public:
  explicit list_accessible(QWidget* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      return name.isEmpty() ? list()->currentText() : name;
    }
    if (kind == QAccessible::Value) return list()->currentText();
    return QAccessibleWidget::text(kind);
  }
  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && child->object() == list()->view() ? 0 : -1;
  }
  QStringList actionNames() const override {
    return {QAccessibleActionInterface::showMenuAction(),
            QAccessibleActionInterface::pressAction()};
  }
  void doAction(const QString& name) override {
    if (name == QAccessibleActionInterface::showMenuAction() ||
        name == QAccessibleActionInterface::pressAction())
      list()->showPopup();
  }

 private:
  QComboBox* list() const { return static_cast<QComboBox*>(widget()); }
};

// A value shown beside its caption (Status, Read, Written, Ratio): named by both, "Read:
// 1,234", so that a screen reader says what the number is.
class captioned_value_accessible : public QAccessibleWidget {
 public:
  explicit captioned_value_accessible(QWidget* label)
      : QAccessibleWidget(label, QAccessible::StaticText) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    return state;
  }

  QString text(QAccessible::Text kind) const override {
    const QString value = static_cast<const QLabel*>(widget())->text();
    if (kind == QAccessible::Name) {
      const QString caption = widget()->property(caption_property).toString();
      return caption.isEmpty() ? value : caption + u' ' + value;
    }
    return QAccessibleWidget::text(kind);
  }
};

// The help window as a document: a screen reader reads it as text to be browsed, not as one
// label.
class help_document_accessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit help_document_accessible(QWidget* browser)
      : QAccessibleWidget(browser, QAccessible::Document) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.focusable = true;
    return state;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return widget()->windowTitle();
    return QAccessibleWidget::text(kind);
  }

  // The text interface, over the document's plain text.
  void selection(int index, int* start, int* end) const override {
    const QTextCursor cursor = browser()->textCursor();
    *start = *end = 0;
    if (index == 0 && cursor.hasSelection()) {
      *start = cursor.selectionStart();
      *end = cursor.selectionEnd();
    }
  }
  int selectionCount() const override { return browser()->textCursor().hasSelection() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int) override {
    QTextCursor cursor = browser()->textCursor();
    cursor.clearSelection();
    browser()->setTextCursor(cursor);
  }
  void setSelection(int, int start, int end) override {
    QTextCursor cursor = browser()->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    browser()->setTextCursor(cursor);
  }
  int cursorPosition() const override { return browser()->textCursor().position(); }
  void setCursorPosition(int position) override {
    QTextCursor cursor = browser()->textCursor();
    cursor.setPosition(position);
    browser()->setTextCursor(cursor);
  }
  QString text(int start, int end) const override { return plain().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(plain().size()); }
  QRect characterRect(int offset) const override {
    QTextCursor cursor(browser()->document());
    cursor.setPosition(std::clamp(offset, 0, characterCount()));
    const QRect at = browser()->cursorRect(cursor);
    return QRect(browser()->viewport()->mapToGlobal(at.topLeft()), at.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return browser()->cursorForPosition(browser()->viewport()->mapFromGlobal(point)).position();
  }
  void scrollToSubstring(int start, int) override {
    setCursorPosition(start);
    browser()->ensureCursorVisible();
  }
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }

 private:
  QTextBrowser* browser() const { return static_cast<QTextBrowser*>(widget()); }
  QString plain() const { return browser()->document()->toPlainText(); }
};

QAccessibleInterface* dialog_factory(const QString& class_name, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (class_name == QLatin1String("password_box")) return new password_box_accessible(widget);
  // Interfaces are made as the widgets are created, before any property of ours is set: each
  // reads what it names by when it is asked.
  if (class_name == QLatin1String("QComboBox") && !static_cast<QComboBox*>(widget)->isEditable())
    return new list_accessible(widget);
  if (class_name == QLatin1String("fitting_label")) return new captioned_value_accessible(widget);
  if (class_name == QLatin1String("QTextBrowser")) return new help_document_accessible(widget);
  if (class_name == QLatin1String("compare_chart"))
    return new QAccessibleWidget(widget, QAccessible::Graphic);
  if (class_name == QLatin1String("compare_window") ||
      class_name == QLatin1String("identify_window"))
    return new QAccessibleWidget(widget, QAccessible::Window);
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

void install_accessibility() {
  static const bool installed = (QAccessible::installFactory(dialog_factory), true);
  (void)installed;
}

void describe_help_window(QTextBrowser* browser) {
  install_accessibility();
  browser->setAccessibleDescription(
      QStringLiteral("How to use Zorvak, and what every method does."));
}

void describe_main_dialog(QWidget* dialog) {
  install_accessibility();
  dialog->installEventFilter(new file_dialog_namer(dialog));
  for (const control_name& entry : names)
    if (QWidget* widget = control_of(dialog, entry.id))
      widget->setAccessibleName(QString::fromUtf8(entry.name));
  for (int control : tooltip_controls())
    if (QWidget* widget = control_of(dialog, control))
      widget->setAccessibleDescription(QString::fromStdString(string_table(control)));
  // The tooltip's words are the dialog template's; what Close does is said plainly.
  if (QWidget* close = control_of(dialog, id::ok))
    close->setAccessibleDescription(
        QStringLiteral("Closes Zorvak; a running job is stopped first if you agree."));
  if (QWidget* ratio = control_of(dialog, id::ratio))
    ratio->setAccessibleDescription(
        QStringLiteral("How much smaller the output is than the source, in percent."));
  for (QLabel* label : dialog->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    for (const caption_for& entry : value_captions)
      if (label->text() == QString::fromUtf8(entry.caption)) {
        QWidget* value = control_of(dialog, entry.value);
        label->setBuddy(value);
        if (value) value->setProperty(caption_property, label->text());
      }
  }
}
