// A right- or left-aligned one-line label whose text is never cut: a text wider than the
// label is drawn narrowed horizontally, at full height, until it fits. The counters and the
// ratio use it, so a count of any length (up to 19 digits) shows every digit.
#pragma once

#include <QLabel>

class fitting_label : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

  // How much the text is narrowed to fit: 1 when it fits as it is.
  double squeeze() const;
  // The width the text has, inside the frame and the indent.
  int room() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
