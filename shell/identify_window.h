// The Identify Method window: tries every decoder on one file (files/identify.h), each bounded
// in time and output, on a worker thread, and lists the methods that decode it cleanly, best
// first, with their score and the evidence in a few words. "Use This Method" hands the chosen
// row's method to the main dialog. Nothing is written anywhere; the worker never touches a
// widget, and its result comes to this window's thread through a queued signal.
#pragma once

#include <QString>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <string>
#include <vector>

#include "files/identify.h"
#include "shell/qt_window_services.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

Q_DECLARE_METATYPE(identify_result)

// The worker: reads at most identify_input_limit bytes of the file and runs identify_bytes
// over them (whose own threads try the decoders side by side).
class identify_thread : public QThread {
  Q_OBJECT

 public:
  explicit identify_thread(QObject* parent = nullptr);
  // Stops a run and waits for it: nothing outlives the window that started it.
  ~identify_thread() override;

  // Begins a run numbered run (its signal carries the number), once the last one has ended.
  void begin(int run, const std::string& path, const std::string& password);
  // Asks every decoder to end at its next block. Any thread may ask.
  void ask_to_stop() noexcept { stop_.store(true, std::memory_order_relaxed); }

 signals:
  // The run has ended; error is set when the file could not be read or the run could not go on.
  void identified(int run, const identify_result& result, const QString& error);

 protected:
  void run() override;

 private:
  int run_ = 0;
  std::string path_;
  std::string password_;
  std::atomic<bool> stop_{false};
};

class identify_window : public QWidget {
  Q_OBJECT

 public:
  enum class run_state { idle, running, finished, failed };

  // A window over source (a path to a readable file); password serves the password ciphers
  // (empty: they are not tried). start() begins the run.
  identify_window(const QString& source, const std::string& password, QWidget* parent = nullptr);
  ~identify_window() override;

  const QString& source() const { return source_; }
  void start();
  // Stops a running identification and waits for it to end: the program is closing.
  void stop_and_wait();
  run_state state() const { return state_; }
  bool running() const { return state_ == run_state::running; }
  const identify_result& result() const { return result_; }
  // The methods in the table, best first: those that decode the file plausibly.
  const std::vector<identify_candidate>& rows() const { return rows_; }

  QTableWidget* table() const { return table_; }
  QPushButton* use_button() const { return use_button_; }
  QLabel* message_label() const { return message_label_; }
  QLabel* note_label() const { return note_label_; }

  enum column { method_column, score_column, evidence_column, column_count };

 signals:
  // "Use This Method" on a row: the method's index in the list, its alias and its list text.
  void method_chosen(int index, const QString& alias, const QString& name);
  void run_ended();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void create_controls();
  void on_identified(int run, const identify_result& result, const QString& error);
  void show_result();
  void on_use();
  void apply_enabling();

  QString source_;
  std::string password_;
  identify_thread worker_;
  int run_ = 0;
  run_state state_ = run_state::idle;
  bool closed_ = false;  // closed during a run: the window goes once it has ended
  identify_result result_;
  std::vector<identify_candidate> rows_;

  QLabel* source_label_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QLabel* message_label_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* note_label_ = nullptr;
  QPushButton* use_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
};

// The evidence of a clean decode in a few words ("ends at the end of the input; text").
QString identify_evidence(const identify_candidate& candidate, const identify_result& result);
