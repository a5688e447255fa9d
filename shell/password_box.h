// The password box: a multi-line text box with a vertical scroll bar in which Return starts
// a new line and every character is shown masked. Qt's own masking is single-line only, so
// this box keeps the real text beside the document and lets the document hold only masks
// and line breaks.
//
// The text is kept as bytes, one unit per shown character: a typed character is its UTF-8
// bytes, a typed line break is CR LF, and text set from outside (a password file) keeps its
// bytes exactly, its LF line ends included, so one file always gives one key.
#pragma once

#include <QPlainTextEdit>
#include <string>
#include <vector>

class password_box : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit password_box(QWidget* parent = nullptr);

  std::string bytes() const;
  // Shows these bytes masked. Emits no edited(): only the user's edits do.
  void set_bytes(const std::string& bytes);
  // The character every shown character is masked with.
  QChar mask() const { return mask_; }

 protected:
  // The frame is the text boxes' own, drawn inside the box: the plain frame's one-pixel lines
  // at the box's very edges drop out at fractional scales (1.5x).
  bool event(QEvent* event) override;

 signals:
  // The user changed the text: typing, deleting, pasting.
  void edited();

 private:
  void note_change_position(int position, int removed, int added);
  void take_edit();
  void mask_range(int from, int to);

  std::vector<std::string> units_;  // one per character of the document
  QString shown_;                   // the document's raw text as this box last left it
  QChar mask_;
  int change_position_ = -1;
  bool masking_ = false;
};
