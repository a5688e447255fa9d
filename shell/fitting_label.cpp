#include "shell/fitting_label.h"

#include <QPainter>
#include <QStyle>

int fitting_label::room() const {
  // A framed label with no indent of its own is drawn half an "x" in from its aligned edge.
  const int own = QLabel::indent();
  const int inset = own >= 0           ? own
                    : frameWidth() > 0 ? fontMetrics().horizontalAdvance(u'x') / 2
                                       : 0;
  return contentsRect().width() - inset;
}

double fitting_label::squeeze() const {
  const int needed = fontMetrics().horizontalAdvance(text());
  const int room = this->room();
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
  const QRect area = contentsRect();
  // Narrowed about the label's left edge, so the scaled text spans the whole area.
  painter.translate(area.left(), 0);
  painter.scale(factor, 1.0);
  const QRect wide(0, area.top(), fontMetrics().horizontalAdvance(text()), area.height());
  style()->drawItemText(&painter, wide, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                        text(), foregroundRole());
}
