/*
 * Draws two bar charts side by side, coded size and encode speed, with one line per compared
 * method and a legend below. set_rows() stores the report, the rows and the best index, which the
 * measuring, the painting and the spoken description then read. measure_at() derives the column
 * geometry from the fonts and the texts; the size hints call it with width 0, painting with the
 * real width. The bar lengths are scaled to the largest value among the rows, so replacing the
 * rows can change every bar and column.
 */
#include "shell/compare_chart.h"

#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "codecs/methods.h"
#include "shell/look.h"

namespace {

// Room, in average character widths, of the bars when the widget has its preferred width,
// and the least it keeps for them.
constexpr int preferred_bar_chars = 28;
constexpr int least_bar_chars = 8;

// The texts are functions, so tr() runs at each call with the translator then installed, and
// measuring and painting get the same string.
QString size_heading() {
  return QObject::tr("Coded size (bytes)");
}
QString speed_heading() {
  return QObject::tr("Encode speed (MB/s)");
}
QString empty_text() {
  return QObject::tr("The bars appear as the methods finish.");
}
QString best_legend() {
  return QObject::tr("best: the smallest that decodes back");
}
QString failed_legend() {
  return QObject::tr("round trip FAILED");
}

}  // namespace

compare_chart::compare_chart(QWidget* parent) : QWidget(parent) {
  setAccessibleName(tr("Charts of coded size and encode speed"));
  setAccessibleDescription(empty_text());
  // Qt fills the widget with the Base colour before paintEvent(), which picks its bar colours to
  // contrast with that same Base.
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  // Extra width goes to the bars; the height stays at what sizeHint() gives for the rows.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Replaces everything shown. The rows' speeds are worked out from the report, so the two must
// belong together.
void compare_chart::set_rows(const compare_report& report, const std::vector<compare_row>& rows,
                             std::optional<std::size_t> best) {
  report_ = report;
  rows_ = rows;
  // An index past the end is dropped: with 3 rows, 2 is kept and 3 becomes no best at all. This
  // must come before the loop, whose is_best() reads it.
  best_ = best && *best < rows_.size() ? best : std::nullopt;
  // What the bars show, in words, for those who cannot see them.
  QStringList lines;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const compare_row& row = rows_[i];
    QString line = name_of(row) + QStringLiteral(": ") +
                   (row.coded_size ? tr("%1 bytes").arg(size_text(row)) : tr("no coded size")) +
                   QStringLiteral(", ") +
                   (speed_of(row) ? tr("%1 MB/s").arg(speed_text(row)) : tr("no speed"));
    if (is_best(i)) line += tr(" (best)");
    if (row.trip == round_trip::failed) line += tr(" (round trip FAILED)");
    lines << line;
  }
  setAccessibleDescription(lines.isEmpty() ? empty_text() : lines.join(QStringLiteral("; ")));
  // The least size depends on the number of rows and their texts, so the enclosing layout has to
  // ask for it again; update() alone would only repaint.
  updateGeometry();
  update();
}

QString compare_chart::name_of(const compare_row& row) const {
  return QString::fromUtf8(method_table()[row.method].text);
}

std::optional<double> compare_chart::speed_of(const compare_row& row) const {
  return figures_of(report_, row).encode_mbps;
}

QString compare_chart::size_text(const compare_row& row) const {
  return row.coded_size ? QLocale().toString(static_cast<qint64>(*row.coded_size)) : tr("failed");
}

// An encode that ran has a speed, unless it was too quick to time or had nothing to read.
QString compare_chart::speed_text(const compare_row& row) const {
  // Without a coded size the encode itself failed, which is told apart from a missing speed, shown
  // as a dash.
  if (!row.coded_size) return tr("failed");
  const std::optional<double> speed = speed_of(row);
  return speed ? QLocale().toString(*speed, 'f', 1) : QStringLiteral("\u2014");
}

compare_chart::layout compare_chart::measure() const {
  return measure_at(width());
}

// Works out the columns for a given width without touching the widget. With 0 there is no spare
// room, so the bars fall to their least widths, and fixed_width and least_width come out
// independent of the current size.
compare_chart::layout compare_chart::measure_at(int total_width) const {
  const QFontMetrics metrics = fontMetrics();
  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics bold_metrics(bold);
  const int gap = metrics.averageCharWidth() * 2;

  layout out;
  out.margin = gap;
  out.gap = gap;
  out.line_height = metrics.height() + std::max(4, metrics.height() / 3);
  out.top = out.margin + out.line_height;
  for (const compare_row& row : rows_) {
    // Names are measured in bold because the best row is drawn so; the column then keeps its width
    // whichever row is best.
    out.label_width = std::max(out.label_width, bold_metrics.horizontalAdvance(name_of(row)));
    out.size_value_width =
        std::max(out.size_value_width, metrics.horizontalAdvance(size_text(row)));
    out.speed_value_width =
        std::max(out.speed_value_width, metrics.horizontalAdvance(speed_text(row)));
  }
  // A chart is never narrower than its heading, nor its bars shorter than a few characters.
  const int least_bar = metrics.averageCharWidth() * least_bar_chars;
  // A heading spans its bars, the gap and the values, so the bars need only make up the rest. With
  // a 150 px heading, a 14 px gap and 60 px values that is 76 px, which beats the 56 px of eight 7
  // px characters.
  const int least_size_bar = std::max(
      least_bar, bold_metrics.horizontalAdvance(size_heading()) - gap - out.size_value_width);
  const int least_speed_bar = std::max(
      least_bar, bold_metrics.horizontalAdvance(speed_heading()) - gap - out.speed_value_width);
  // Margin, names, gap, size bars, gap, values, two gaps, speed bars, gap, values, margin.
  out.fixed_width = 2 * out.margin + out.label_width + gap + (gap + out.size_value_width) +
                    2 * gap + (gap + out.speed_value_width);
  const int room = std::max(0, total_width - out.fixed_width);
  const int size_bar = std::max(least_size_bar, room / 2);
  // Takes the odd pixel left by the halving: a room of 301 gives 150 and 151.
  const int speed_bar = std::max(least_speed_bar, room - room / 2);
  out.least_width = out.fixed_width + least_size_bar + least_speed_bar;
  // The legend under the size bars (both of its entries) and the text shown before any row.
  const int swatch_room = metrics.height() + gap / 2;
  const int legend = 2 * swatch_room + metrics.horizontalAdvance(best_legend()) + 2 * gap +
                     metrics.horizontalAdvance(failed_legend());
  out.least_width =
      std::max({out.least_width, out.margin + out.label_width + gap + legend + out.margin,
                2 * out.margin + metrics.horizontalAdvance(empty_text())});
  const int rows_height = static_cast<int>(rows_.size()) * out.line_height;
  out.size_bars = QRect(out.margin + out.label_width + gap, out.top, size_bar, rows_height);
  // QRect::right() is the last pixel inside the rectangle, hence the + 1.
  out.speed_bars = QRect(out.size_bars.right() + 1 + gap + out.size_value_width + 2 * gap, out.top,
                         speed_bar, rows_height);
  return out;
}

// Prefers 28 characters' width for each chart's bars, but never less than the least width. The
// height equals the minimum, as more of it would show nothing further.
QSize compare_chart::sizeHint() const {
  const layout shape = measure_at(0);
  const int preferred =
      shape.fixed_width + 2 * fontMetrics().averageCharWidth() * preferred_bar_chars;
  return {std::max(preferred, shape.least_width), minimumSizeHint().height()};
}

// Zero rows count as one, since the text shown before any row takes a line. With 20 px lines and a
// 14 px margin, top is 34, so 3 rows need 34 + 4 * 20 + 14 = 128 px.
int compare_chart::height_for(int rows) const {
  const layout shape = measure_at(0);
  const int lines = std::max(1, rows) + 1;  // and the legend
  return shape.top + lines * shape.line_height + shape.margin;
}

QSize compare_chart::minimumSizeHint() const {
  return {measure_at(0).least_width, height_for(static_cast<int>(rows_.size()))};
}

// Scales against the largest coded size, which fills the column: in 200 px, 250 of 1000 bytes
// gives 50 px. A size that rounds to nothing still gets 1 px, so only a missing size, or a largest
// size of 0, draws no bar. An index out of range throws from at().
int compare_chart::size_bar_length(int row) const {
  const std::optional<std::uint64_t> value = rows_.at(row).coded_size;
  std::uint64_t widest = 0;
  for (const compare_row& other : rows_)
    if (other.coded_size) widest = std::max(widest, *other.coded_size);
  if (!value || widest == 0) return 0;
  const int room = measure().size_bars.width();
  return std::max(1, static_cast<int>(std::lround(static_cast<double>(*value) /
                                                  static_cast<double>(widest) * room)));
}

// Works like size_bar_length() with the fastest row as the full width, except that a speed of zero
// gets no bar.
int compare_chart::speed_bar_length(int row) const {
  const std::optional<double> value = speed_of(rows_.at(row));
  double widest = 0;
  for (const compare_row& other : rows_)
    if (const std::optional<double> speed = speed_of(other)) widest = std::max(widest, *speed);
  if (!value || widest <= 0 || *value <= 0) return 0;
  const int room = measure().speed_bars.width();
  return std::max(1, static_cast<int>(std::lround(*value / widest * room)));
}

// Paints headings, base lines, rows and legend in that order. The bar lengths come from methods
// that call measure() themselves; they agree with the shape taken here because the width is the
// same.
void compare_chart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const layout shape = measure();
  const QFontMetrics metrics = fontMetrics();
  QFont bold = font();
  bold.setBold(true);
  const int margin = shape.margin;
  const int gap = shape.gap;
  const QColor text = palette().color(QPalette::Text);
  // Bar colours: most methods, the best one, and a method whose round trip FAILED, each
  // standing out from the background as far as text must.
  const QColor background = palette().color(QPalette::Base);
  const QColor plain_bar = status_colour_on(status_colour::plain, background);
  const QColor best_bar = status_colour_on(status_colour::best, background);
  const QColor failed_bar = status_colour_on(status_colour::failed, background);
  const int heading_y = margin;

  painter.setPen(text);
  painter.setFont(bold);
  painter.drawText(QRect(shape.size_bars.left(), heading_y, width(), shape.line_height),
                   Qt::AlignLeft | Qt::AlignVCenter, size_heading());
  painter.drawText(QRect(shape.speed_bars.left(), heading_y, width(), shape.line_height),
                   Qt::AlignLeft | Qt::AlignVCenter, speed_heading());
  painter.setFont(font());
  if (rows_.empty()) {
    painter.drawText(QRect(margin, shape.top, width() - 2 * margin, shape.line_height),
                     Qt::AlignLeft | Qt::AlignVCenter, empty_text());
    return;
  }

  // The base lines the bars grow from.
  const int bottom = shape.top + static_cast<int>(rows_.size()) * shape.line_height;
  painter.setPen(palette().color(QPalette::Mid));
  // Drawn one pixel left of the bars so that they don't cover it; drawLine() includes its end
  // point, hence bottom - 1.
  painter.drawLine(shape.size_bars.left() - 1, shape.top, shape.size_bars.left() - 1, bottom - 1);
  painter.drawLine(shape.speed_bars.left() - 1, shape.top, shape.speed_bars.left() - 1, bottom - 1);

  // Space left above and below a bar in its line: a 20 px line gives 3, so the bar is 14 px high.
  const int bar_inset = std::max(2, shape.line_height / 6);
  bool any_failed = false;
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const compare_row& row = rows_[i];
    const bool best = is_best(static_cast<std::size_t>(i));
    const bool failed = row.trip == round_trip::failed;
    any_failed = any_failed || failed;
    const int y = shape.top + i * shape.line_height;
    // Failure wins over best, so a row that is both is shown in the failed colour, though its name
    // stays bold.
    const QColor colour = failed ? failed_bar : best ? best_bar : plain_bar;

    painter.setPen(text);
    painter.setFont(best ? bold : font());
    painter.drawText(QRect(margin, y, shape.label_width, shape.line_height),
                     Qt::AlignLeft | Qt::AlignVCenter, name_of(row));
    // Back to the normal font, in which measure_at() sized the value columns.
    painter.setFont(font());

    const int size_length = size_bar_length(i);
    painter.fillRect(QRect(shape.size_bars.left(), y + bar_inset, size_length,
                           shape.line_height - 2 * bar_inset),
                     colour);
    painter.setPen(text);
    // The value follows the end of its bar rather than standing in a fixed column; the longest bar
    // leaves it the room reserved beside the chart.
    painter.drawText(QRect(shape.size_bars.left() + size_length + gap / 2, y,
                           shape.size_value_width + gap, shape.line_height),
                     Qt::AlignLeft | Qt::AlignVCenter, size_text(row));

    const int speed_length = speed_bar_length(i);
    // The best colour is left out here because best refers to the coded size, not the speed.
    painter.fillRect(QRect(shape.speed_bars.left(), y + bar_inset, speed_length,
                           shape.line_height - 2 * bar_inset),
                     failed ? failed_bar : plain_bar);
    painter.drawText(QRect(shape.speed_bars.left() + speed_length + gap / 2, y,
                           shape.speed_value_width + gap, shape.line_height),
                     Qt::AlignLeft | Qt::AlignVCenter, speed_text(row));
  }

  // The legend: what the colours mean.
  int x = shape.size_bars.left();
  const int swatch = metrics.height() - 2 * bar_inset;
  // Draws one entry at x and moves x past it, so the entries follow one another, and the failed
  // one starts at the left when there is no best.
  auto legend = [&](const QColor& colour, const QString& caption) {
    painter.fillRect(
        QRect(x, bottom + (shape.line_height - swatch) / 2 + bar_inset, swatch, swatch), colour);
    x += swatch + gap / 2;
    painter.setPen(text);
    painter.drawText(
        QRect(x, bottom + bar_inset, metrics.horizontalAdvance(caption) + 1, shape.line_height),
        Qt::AlignLeft | Qt::AlignVCenter, caption);
    x += metrics.horizontalAdvance(caption) + 2 * gap;
  };
  // Only colours with a meaning for the current rows are explained; the height is reserved either
  // way.
  if (best_) legend(best_bar, best_legend());
  if (any_failed) legend(failed_bar, failed_legend());
}
