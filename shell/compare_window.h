// The Compare Methods window: codes one file with every method in a worker process
// (`zorvak-cli compare --format jsonl FILE`), shows its progress with a Stop button, and then
// a table sorted by coded size and two bar charts (coded size, encode speed). "Use This
// Method" hands the selected row's method to the main dialog; "Save..." writes the table as
// comma-separated values. The worker runs beside the dialog's own jobs and never shares their
// engine: the window only reads the lines it prints.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "shell/compare_report.h"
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

  // The zorvak-cli beside this program's executable, else the one of the build tree
  // (../cli/zorvak-cli from it), else the one on PATH.
  static QString default_program();
  // The worker to run instead, for tests (any program that prints the same lines).
  void set_program(const QString& program) { program_ = program; }
  const QString& program() const { return program_; }
  void set_box_presenter(qt_window_services::box_presenter presenter) {
    presenter_ = std::move(presenter);
  }
  void set_save_chooser(save_chooser chooser) { choose_save_ = std::move(chooser); }

  const QString& source() const { return source_; }
  // Runs the comparison anew (the last one's results go).
  void start();
  // Ends the worker with SIGTERM; the window then says it was stopped.
  void stop();
  // Stops a running worker and waits a moment for it to end: the program is closing.
  void stop_and_wait();
  run_state state() const { return state_; }
  bool running() const { return state_ == run_state::running || state_ == run_state::stopping; }
  const compare_report& report() const { return report_; }
  // The running worker's process ID, or 0.
  qint64 worker_pid() const;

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
  void on_output();
  void on_error_output();
  void on_finished(int exit_code, QProcess::ExitStatus status);
  void on_process_error(QProcess::ProcessError error);
  void take_output_line(const QByteArray& line);
  // Ends the run with a message (the worker, if still running, is stopped).
  void fail(const QString& message);
  void end_run(run_state state, const QString& message);
  void terminate_worker();
  void release_worker();
  QString worker_reason() const;
  void show_rows();
  void show_progress();
  void apply_enabling();
  const compare_row* selected_row() const;
  void warn(const QString& text);

  QString source_;
  QString program_;
  qt_window_services::box_presenter presenter_;
  save_chooser choose_save_;

  QProcess* worker_ = nullptr;
  QByteArray pending_;   // output after the last complete line
  QByteArray errors_;    // the worker's standard error (its last part)
  int lines_taken_ = 0;  // lines of output read so far
  compare_report report_;
  run_state state_ = run_state::idle;
  bool closed_ = false;  // the window was closed: it goes once the worker has ended
  QTimer kill_timer_;    // a worker that ignores SIGTERM is killed after this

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
