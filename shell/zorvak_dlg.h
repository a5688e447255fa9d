// The main dialog, template 102: source and destination boxes, the method list, the password
// box, the Encode and Decode buttons and the live display of a running job.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "codecs/methods.h"
#include "files/file_job.h"
#include "files/naming_gate.h"
#include "frame/job.h"
#include "frame/window_services.h"
#include "shell/qt_window_services.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QLineEdit;
class compare_window;
class identify_window;
class password_box;

// The Ratio label's text for a tick that found W bytes written of a source of L bytes: L - W
// in percent of L, in single precision, formatted with "%g%%". None when L is 0 (the label is
// then left as it is).
std::optional<std::string> ratio_text(std::int64_t length, std::int64_t written);
// The Ratio label's text at the end of a job: its ratio, or for an empty source "0%" when
// nothing was written and a dash when something was (no percentage of nothing).
std::string final_ratio_text(std::int64_t length, std::int64_t written);

// The zones of the client area (pixels, bounds included) in which a dropped file is taken as
// the source or the destination.
struct drop_zone {
  int left, top, right, bottom;
  bool contains(QPoint point) const {
    return point.x() >= left && point.x() <= right && point.y() >= top && point.y() <= bottom;
  }
};
inline constexpr drop_zone source_drop_zone{70, 20, 240, 39};
inline constexpr drop_zone dest_drop_zone{70, 44, 240, 59};

// The system menu's About and Compare Methods items and the commands of the window they stand
// beside.
inline constexpr int about_command = 0x0010;
inline constexpr int compare_command = 0x0020;
inline constexpr int show_output_command = 0x0030;
inline constexpr int batch_command = 0x0040;
inline constexpr int identify_command = 0x0050;
inline constexpr int minimise_command = 0xF020;
inline constexpr int close_command = 0xF060;

class CZorvakDlg : public QDialog, public dialog_side {
  Q_OBJECT

 public:
  // The file dialogs' questions, so that tests can answer them.
  enum class file_request { open_source, save_dest, open_password };
  using file_chooser = std::function<QString(QWidget* parent, file_request request)>;

  explicit CZorvakDlg(QWidget* parent = nullptr);
  ~CZorvakDlg() override;

  // Copies the three boxes into the members (true) or the members into the boxes (false).
  void update_data(bool save);

  // The control with this template ID.
  QWidget* control(int id) const;
  qt_window_services& services() { return services_; }
  QMenu* system_menu() const { return system_menu_; }
  QAction* compare_action() const { return compare_action_; }
  QAction* identify_action() const { return identify_action_; }
  // "Open Containing Folder": the last job's output shown in the file manager.
  QAction* show_output_action() const { return show_output_action_; }
  // Code Several Files...: a window that codes files and folders side by side.
  class batch_window* open_batch_window();
  void set_file_chooser(file_chooser chooser) { choose_file_ = std::move(chooser); }
  // The path the program was started with goes into the source box.
  void set_initial_source(const QString& path);
  // The platform's file dialog for the request, opened at start (a folder, or a file name the
  // Save dialog proposes).
  static QString ask_file(QWidget* parent, file_request request, const QString& start);
  // Where a file dialog opens: the source's folder; the Save dialog proposes the source's name
  // with the method's suffix (without it, for a coded source).
  QString proposed_path(file_request request);
  // folder/name with suffix, the name cut before the suffix where the whole would be longer
  // than the folder's filesystem allows.
  static QString fitted_name(const QString& folder, const QString& name, const QString& suffix);
  // The open Compare Methods windows.
  QList<compare_window*> compare_windows() const;
  // The open Identify Method windows.
  QList<identify_window*> identify_windows() const;

  bool ratio_timer_active() const { return ratio_timer_.isActive(); }
  bool job_in_progress() const { return job_in_progress_; }
  // Whether the running job waits, its output complete, for the Close question's answer.
  bool job_waits_at_naming() const { return naming_.waiting(); }
  // The job's display targets, which the dialog repaints from.
  counter_label& read_count() { return read_count_; }
  counter_label& written_count() { return written_count_; }
  counter_label& input_length() { return input_length_; }
  progress_model& progress() { return progress_; }
  // Repaints the counters and the progress bar from the models now.
  void refresh_display();
  // How often the display has been repainted with a new count (for the benchmark).
  std::int64_t display_repaints() const { return display_repaints_; }

  // The members of data exchange.
  std::string m_source;
  std::string m_dest;
  std::string m_password;

  // Handlers, in the order of the event table.
  void on_sys_command(int command);
  void on_destroy();
  void on_browse_source();
  void on_browse_dest();
  void on_method_changed();
  void on_password_file();
  void on_encode();
  void on_decode();
  void on_drop_files(QPoint point, const QStringList& paths);
  void on_source_changed();
  void on_dest_changed();
  int on_set_status(int string_id) override;
  void on_password_changed();
  void on_timer();

  void on_ok();
  void on_help();
  // Compare Methods...: a window that codes the source with every method, or a box that says
  // why it cannot.
  void on_compare();
  // "Use This Method" in a Compare Methods window: that entry of the method list.
  void on_compared_method_chosen(int index, const QString& alias, const QString& name);
  // Identify Method...: a window that tries every decoder on the source, or a box that says
  // why it cannot.
  void on_identify();
  // "Use This Method" in an Identify Method window: that entry of the list, and the focus on
  // Decode.
  void on_identified_method_chosen(int index, const QString& alias, const QString& name);
  // Asks the running job to stop (the Stop button); it ends at its next buffer refill or flush.
  void on_stop();

  // dialog_side
  void start_timer(int timer_id, int period_ms) override;
  void stop_timer(int timer_id) override;
  QWidget* window_widget() override { return this; }
  void on_thread_not_started() override;

 protected:
  void done(int result) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Why the source cannot be identified or compared (empty, missing, not a regular file), in
  // the box's words made from needs_source and unreadable; empty when it can.
  std::string source_refusal(int needs_source, int unreadable);
  // Selects the method a Compare or Identify window chose; false (and a box) when it cannot.
  bool choose_method(int index, const QString& alias, const QString& name);
  void create_controls();
  void on_init_dialog();
  void connect_events();
  void start_job(job_direction direction);
  void on_job_finished();
  void end_job_display();
  // Tells the desktop the job has ended: the taskbar's progress goes, and a long job that ends
  // while the window is not active is announced.
  void announce_end(bool stopped, bool failed, const std::string& failure);
  // The file job a press starts, from the boxes and the method list.
  file_job_request job_request(job_direction direction);
  // False when the destination is a file the user has not agreed to replace and says No now.
  bool may_replace_destination();
  // The box that tells why a file job failed or was refused.
  std::string failure_text(const file_job_result& result) const;
  std::string failure_words(const file_job_result& result) const;
  void path_rule();
  // Every enabling rule ends here: the latest event decides, and while a job runs both
  // buttons stay disabled until it ends.
  void set_rule_enabling(bool enabled);
  void apply_enabling();

  QLabel* m_ratio = nullptr;
  QLabel* m_status = nullptr;
  QProgressBar* m_progress = nullptr;
  QLabel* m_read = nullptr;
  QLabel* m_written = nullptr;
  QComboBox* m_method = nullptr;
  QIcon m_hIcon;

  QLineEdit* source_box_ = nullptr;
  QLineEdit* dest_box_ = nullptr;
  password_box* password_box_ = nullptr;
  QPushButton* encode_button_ = nullptr;
  QPushButton* decode_button_ = nullptr;
  QPushButton* password_file_button_ = nullptr;
  QMenu* system_menu_ = nullptr;
  QAction* compare_action_ = nullptr;
  QAction* identify_action_ = nullptr;
  QAction* show_output_action_ = nullptr;
  std::string shown_output_;    // the file Open Containing Folder shows
  QElapsedTimer job_clock_;     // how long the running job has taken
  double shown_progress_ = -1;  // the taskbar's last progress, or -1 when hidden
  QElapsedTimer progress_clock_;
  QList<QPointer<compare_window>> compare_windows_;
  QList<QPointer<identify_window>> identify_windows_;

  counter_label read_count_;
  counter_label written_count_;
  // The source length of the window's job, measured as it begins; the ratio display reads it.
  counter_label input_length_;
  progress_model progress_;
  qt_window_services services_;
  QTimer ratio_timer_;    // timer 2
  QTimer display_timer_;  // repaints the counters while a job runs
  file_chooser choose_file_;

  bool rule_enabling_ = false;
  bool job_in_progress_ = false;
  QPushButton* job_button_ = nullptr;  // the button that started the running job (now Stop)
  std::string job_dest_;
  bool stop_requested_ = false;
  std::atomic<bool> stop_flag_{false};  // the running job's own stop flag
  bool close_pending_ = false;          // the window closes once the stopped job has ended
  naming_gate naming_;                  // held while the Close question is open
  bool asking_close_ = false;
  bool finished_while_asking_ = false;  // the job's end waits for the Close question's answer
  int close_result_ = 0;
  file_job_result finished_result_;  // written by the worker before thread_finished
  // Destinations the user has agreed to replace (the Save dialog or a Yes) and the file the
  // last job wrote, which may be written again without a question.
  std::string confirmed_dest_;
  struct file_identity {
    std::uint64_t device = 0, inode = 0;
    bool valid = false;
  } last_output_;
  bool exchanging_ = false;  // update_data(false) is setting the boxes
  bool path_changed_in_exchange_ = false;
  bool destroyed_ = false;
  std::int64_t display_repaints_ = 0;
  std::int64_t shown_range_ = -1;
};
