#include "shell/password_box.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

bool is_break(QChar c) {
  return c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == u'\n';
}

// Splits bytes into units: CR LF and LF are line breaks, a valid UTF-8 sequence is one
// character, any other byte stands alone (and is kept as it is).
std::vector<std::string> split_units(const std::string& bytes) {
  std::vector<std::string> units;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 1;
    if (lead == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      length = 2;
    } else if (lead >= 0xC2 && lead <= 0xF4) {
      const std::size_t wanted = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      std::size_t got = 1;
      while (got < wanted && i + got < bytes.size() &&
             (static_cast<unsigned char>(bytes[i + got]) & 0xC0) == 0x80)
        ++got;
      if (got == wanted) length = wanted;
    }
    units.push_back(bytes.substr(i, length));
    i += length;
  }
  return units;
}

bool unit_is_break(const std::string& unit) {
  return unit == "\n" || unit == "\r\n";
}

}  // namespace

password_box::password_box(QWidget* parent) : QPlainTextEdit(parent) {
  const int hint = style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, this);
  mask_ = hint > 0 ? QChar(static_cast<char16_t>(hint)) : QChar(u'*');
  if (!fontMetrics().inFont(mask_)) mask_ = u'*';
  setUndoRedoEnabled(false);  // undo would bring back the typed characters in clear
  setTabChangesFocus(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setAcceptDrops(false);
  viewport()->setAcceptDrops(false);
  connect(document(), &QTextDocument::contentsChange, this, &password_box::note_change_position);
  connect(this, &QPlainTextEdit::textChanged, this, &password_box::take_edit);
}

bool password_box::event(QEvent* event) {
  if (event->type() != QEvent::Paint) return QPlainTextEdit::event(event);
  QPainter painter(this);
  QStyleOptionFrame frame;
  frame.initFrom(this);
  frame.rect = rect();
  frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
  frame.midLineWidth = 0;
  frame.state |= QStyle::State_Sunken;
  if (hasFocus()) frame.state |= QStyle::State_HasFocus;
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);
  return true;
}

std::string password_box::bytes() const {
  std::string out;
  for (const std::string& unit : units_) out += unit;
  return out;
}

void password_box::set_bytes(const std::string& bytes) {
  units_ = split_units(bytes);
  QString shown;
  for (const std::string& unit : units_) shown += unit_is_break(unit) ? QChar(u'\n') : mask_;
  masking_ = true;
  setPlainText(shown);
  masking_ = false;
  shown_ = document()->toRawText();
  change_position_ = -1;
}

void password_box::note_change_position(int position, int, int) {
  if (!masking_) change_position_ = position;
}

// Finds what the user's edit replaced by comparing the document with what it was, takes the
// inserted characters into the units and masks them in the document.
void password_box::take_edit() {
  if (masking_) return;
  const QString now = document()->toRawText();
  const qsizetype shortest = std::min(now.size(), shown_.size());
  qsizetype prefix = 0;
  while (prefix < shortest && now[prefix] == shown_[prefix]) ++prefix;
  // The document says where the edit began; a typed mask character could match otherwise.
  if (change_position_ >= 0 && change_position_ < prefix) prefix = change_position_;
  qsizetype suffix = 0;
  while (suffix < shortest - prefix &&
         now[now.size() - 1 - suffix] == shown_[shown_.size() - 1 - suffix])
    ++suffix;
  const qsizetype removed = shown_.size() - prefix - suffix;
  const QString inserted = now.mid(prefix, now.size() - prefix - suffix);
  change_position_ = -1;

  // One unit per character: a surrogate pair is one character and gets one mask.
  std::vector<std::string> added;
  for (qsizetype i = 0; i < inserted.size(); ++i) {
    const QChar c = inserted[i];
    if (is_break(c)) {
      added.push_back("\r\n");
    } else if (c.isHighSurrogate() && i + 1 < inserted.size() && inserted[i + 1].isLowSurrogate()) {
      added.push_back(inserted.mid(i, 2).toStdString());
      ++i;
    } else {
      added.push_back(QString(c).toStdString());
    }
  }
  units_.erase(units_.begin() + prefix, units_.begin() + prefix + removed);
  units_.insert(units_.begin() + prefix, added.begin(), added.end());

  mask_range(static_cast<int>(prefix), static_cast<int>(prefix + inserted.size()));
  shown_ = document()->toRawText();
  emit edited();
}

// Replaces every character in the document range but line breaks and masks by one mask,
// from the end, so that the positions before it stay put; the cursor ends after the range.
void password_box::mask_range(int from, int to) {
  const QString now = document()->toRawText();
  bool needed = false;
  for (int i = from; i < to; ++i)
    if (!is_break(now[i]) && now[i] != mask_) needed = true;
  if (!needed) return;
  const int after_range =
      textCursor().position() >= to ? static_cast<int>(now.size()) - textCursor().position() : -1;
  masking_ = true;
  QTextCursor cursor(document());
  int i = to;
  while (i > from) {
    int start = i - 1;
    if (now[start].isLowSurrogate() && start > from && now[start - 1].isHighSurrogate()) --start;
    if (!is_break(now[start]) && now[start] != mask_) {
      cursor.setPosition(start);
      cursor.setPosition(i, QTextCursor::KeepAnchor);
      cursor.insertText(QString(mask_));
    }
    i = start;
  }
  masking_ = false;
  if (after_range >= 0) {
    QTextCursor restored = textCursor();
    restored.setPosition(static_cast<int>(document()->toRawText().size()) - after_range);
    setTextCursor(restored);
  }
}
