// The Compare Methods window's picture: two horizontal bar charts side by side, coded size
// and encode speed, one line per method in the table's order. Each chart's bars are scaled
// to its widest value, and every name and value is drawn whole at any font size: the widget
// asks for the room its texts need, measured in its own font.
#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "files/compare.h"

class compare_chart : public QWidget {
  Q_OBJECT

 public:
  explicit compare_chart(QWidget* parent = nullptr);

  // The methods to draw, in order, of a comparison of this report's source, and which of
  // them is the best one (drawn highlighted).
  void set_rows(const compare_report& report, const std::vector<compare_row>& rows,
                std::optional<std::size_t> best);

  // The height that shows this many methods' lines and the legend.
  int height_for(int rows) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Where things are drawn, at the widget's current width (for tests and painting alike).
  struct layout {
    int margin = 0, gap = 0;
    int line_height = 0;
    int top = 0;  // the first method's line
    int label_width = 0;
    QRect size_bars;  // the room of the coded-size bars (their longest fills it)
    QRect speed_bars;
    int size_value_width = 0;  // the widest value text after a bar
    int speed_value_width = 0;
    int fixed_width = 0;  // all but the bars
    int least_width = 0;  // with the shortest bars it draws
  };
  layout measure() const;
  layout measure_at(int total_width) const;
  // How long a row's bars are at the current width (0 for none).
  int size_bar_length(int row) const;
  int speed_bar_length(int row) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString size_text(const compare_row& row) const;
  QString speed_text(const compare_row& row) const;

  bool is_best(std::size_t row) const { return best_ && *best_ == row; }
  QString name_of(const compare_row& row) const;
  std::optional<double> speed_of(const compare_row& row) const;

  compare_report report_;
  std::vector<compare_row> rows_;
  std::optional<std::size_t> best_;
};
