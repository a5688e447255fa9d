// The Code Several Files window: files and folders (added with its buttons or dropped on it)
// coded side by side through the file layer, as zorvak-cli -r -j does: one row per file with
// its progress and its result, the outputs beside their sources or in a destination folder
// (a folder's files keep their places below it), named as the command line names them. Stop
// ends every job; a stopped or failed job leaves no output, and a file it was to replace is
// kept as it was. Closing the window stops its jobs and waits for them.
#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codecs/methods.h"
#include "frame/job.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class batch_window : public QWidget {
  Q_OBJECT

 public:
  // The file dialogs' answers, so that tests can give them.
  enum class chooser_request { files, folder, destination };
  using chooser = std::function<QStringList(QWidget* parent, chooser_request request)>;
  using box_presenter = std::function<void(QWidget* parent, const QString& text)>;

  explicit batch_window(MethodIndex method, QWidget* parent = nullptr);
  ~batch_window() override;

  void set_chooser(chooser choose) { choose_ = std::move(choose); }
  void set_box_presenter(box_presenter present) { present_ = std::move(present); }
  // How many files are coded at once (0: the cores the program may use), for tests.
  void set_threads(int threads) { threads_ = threads; }

  // Adds files, and every regular file below each folder given.
  void add_paths(const QStringList& paths);
  void set_destination(const QString& folder);
  void set_method(MethodIndex method);
  void set_replace(bool replace);
  void set_seal(bool seal);
  void set_password(const QString& password);
  // Starts the jobs; false (with a box saying why) when they cannot start.
  bool start(job_direction direction);
  void stop();
  bool running() const { return running_; }
  int file_count() const { return static_cast<int>(entries_.size()); }
  // Each file's result as its row shows it, in order.
  QStringList results() const;
  // Where each file's output goes (its name, as the job names it), in order.
  QStringList outputs() const;

 signals:
  void run_ended();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct entry;
  void add_file(const QString& path, const QString& relative);
  void run_worker();
  void show_progress();
  void job_ended(std::size_t index);
  void wait_for_workers();
  void apply_enabling();
  std::string output_of(const entry& item, job_direction direction) const;

  QTreeWidget* rows_ = nullptr;
  QComboBox* method_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* destination_ = nullptr;
  QCheckBox* seal_ = nullptr;
  QCheckBox* replace_ = nullptr;
  QPushButton* add_files_ = nullptr;
  QPushButton* add_folder_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* browse_destination_ = nullptr;
  QPushButton* encode_ = nullptr;
  QPushButton* decode_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* summary_ = nullptr;
  QTimer progress_timer_;

  std::vector<std::unique_ptr<entry>> entries_;
  std::vector<std::thread> workers_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_flag_{false};
  std::atomic<int> workers_left_{0};
  bool running_ = false;
  job_direction direction_ = job_direction::encode;
  std::string job_password_;
  MethodIndex job_method_ = -1;
  bool job_seal_ = false, job_replace_ = false;
  int threads_ = 0;
  chooser choose_;
  box_presenter present_;
};
