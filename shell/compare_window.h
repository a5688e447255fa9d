// The Compare Methods window: codes one file with every method in this process, on a pool
// of the cores the program may use (files/compare.h), shows its progress with a Stop button,
// and then a table sorted by coded size and two bar charts (coded size, encode speed). "Use
// This Method" hands the selected row's method to the main dialog; "Save..." writes the table
// as the command line's comma-separated values. The comparison runs beside the dialog's own
// job: its rows come to this window's thread through queued signals, and its worker never
// touches a widget.
#pragma once

#include <QWidget>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "files/compare.h"
#include "shell/compare_thread.h"
#include "shell/qt_window_services.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTableWidget;
class compare_chart;

class compare_window : public QWidget {
  Q_OBJECT

 public:
  enum class run_state { idle, running, stopping, finished, stopped, failed };
  // Asks where to save the table; an empty answer saves nothing.
  using save_chooser = std::function<QString(QWidget* parent, const QString& suggested)>;

  // A window over source (a path to a readable file); start() begins the comparison.
  explicit compare_window(const QString& source, QWidget* parent = nullptr);
  ~compare_window() override;

  // How many methods a window coded at once: the cores this process may use.
  static int default_threads();
  // How many a window opened from now on codes at once (0: default_threads()), for tests.
  static void set_threads_of_new_windows(int threads);
  // How many this window codes at once from its next start().
  void set_threads(int threads) { threads_ = std::max(1, threads); }
  int threads() const { return threads_; }
  // Called on a method's worker between its encode and its decode with the coded data, for
  // tests that damage it.
  void set_after_encode(compare_thread::after_encode_hook hook) { after_encode_ = std::move(hook); }
  void set_box_presenter(qt_window_services::box_presenter presenter) {
    presenter_ = std::move(presenter);
  }
  void set_save_chooser(save_chooser chooser) { choose_save_ = std::move(chooser); }

  const QString& source() const { return source_; }
  // Runs the comparison anew (the last one's results go).
  void start();
  // Asks the comparison to end (the running methods end at their next buffer); the window
  // then says it was stopped.
  void stop();
  // Stops a running comparison and waits for its methods to end: the program is closing.
  void stop_and_wait();
  run_state state() const { return state_; }
  bool running() const { return state_ == run_state::running || state_ == run_state::stopping; }
  // The comparison as a whole (its source, size, password; its time once finished) and its
  // rows so far, by coded size.
  const compare_report& report() const { return report_; }
  const std::vector<compare_row>& rows() const { return rows_; }
  // The best row, once the comparison has finished and a method qualified.
  std::optional<std::size_t> best() const;
  // The table as the command line writes it (compare_csv), sorted as rows().
  std::string csv() const;

  QTableWidget* table() const { return table_; }
  compare_chart* chart() const { return chart_; }
  QPushButton* use_button() const { return use_button_; }
  QPushButton* save_button() const { return save_button_; }
  QPushButton* stop_button() const { return stop_button_; }
  QLabel* progress_label() const { return progress_label_; }
  QLabel* message_label() const { return message_label_; }
  QLabel* password_label() const { return password_label_; }

  // The table's columns.
  enum column {
    method_column,
    size_column,
    ratio_column,
    saving_column,
    encode_column,
    decode_column,
    round_trip_column,
    column_count
  };

 signals:
  // "Use This Method" on a row: the method's index in the list, its alias and its list text.
  void method_chosen(int index, const QString& alias, const QString& name);
  // The run has ended, whichever way (finished, stopped, failed).
  void run_ended();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void create_controls();
  void connect_events();
  void on_stop_or_run();
  void on_use();
  void on_save();
  void on_row(int run, const compare_row& row);
  void on_run_ended(int run, bool stopped, double seconds, const QString& error);
  // Ends the run with a message (a comparison still running is stopped).
  void fail(const QString& message);
  void end_run(run_state state, const QString& message);
  QString finished_text() const;
  int failed_rows() const;
  void show_rows();
  void show_progress();
  void apply_enabling();
  const compare_row* selected_row() const;
  void warn(const QString& text);

  QString source_;
  qt_window_services::box_presenter presenter_;
  save_chooser choose_save_;
  int threads_ = 1;
  compare_thread::after_encode_hook after_encode_;

  compare_thread worker_;
  int run_ = 0;  // the number of the current run; signals of an earlier one are dropped
  compare_report report_;
  std::vector<compare_row> rows_;
  run_state state_ = run_state::idle;
  bool closed_ = false;  // the window was closed: it goes once the comparison has ended

  QLabel* source_label_ = nullptr;
  QLabel* password_label_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* progress_label_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QLabel* message_icon_ = nullptr;
  QLabel* message_label_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QTableWidget* table_ = nullptr;
  QScrollArea* chart_area_ = nullptr;
  compare_chart* chart_ = nullptr;
  QPushButton* use_button_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
};
