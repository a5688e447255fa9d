#include "shell/fitting_label.h"

#include <QPainter>
#include <QStyle>

double fitting_label::squeeze() const {
  const int needed = fontMetrics().horizontalAdvance(text());
  const int room = contentsRect().width();
  if (needed <= room || needed <= 0) return 1.0;
  return static_cast<double>(room) / needed;
}

void fitting_label::paintEvent(QPaintEvent* event) {
  const double factor = squeeze();
  if (factor >= 1.0) {
    QLabel::paintEvent(event);
    return;
  }
  QFrame::paintEvent(event);  // the frame, if any
  QPainter painter(this);
  const QRect room = contentsRect();
  // Narrowed about the label's left edge, so the scaled text spans the whole room.
  painter.translate(room.left(), 0);
  painter.scale(factor, 1.0);
  const QRect wide(0, room.top(), fontMetrics().horizontalAdvance(text()), room.height());
  style()->drawItemText(&painter, wide, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                        text(), foregroundRole());
}
