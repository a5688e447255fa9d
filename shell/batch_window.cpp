/*
 * Runs one encode or decode over a list of files, several at once, in a window with a row per
 * file. Files come in by buttons, drops or add_paths, and start copies the settings out of the
 * widgets, resets each entry and launches the worker threads. Workers claim entries by a shared
 * counter, run a file_job for each and post the outcome back to the window's thread, the only one
 * that touches the widgets. The last worker to finish posts the closing step, which joins the
 * threads and enables the controls again. The entry list stays fixed while a run is on, since
 * workers index into it without a lock.
 */
#include "shell/batch_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "codecs/common/coding_threads.h"
#include "files/cores.h"
#include "files/file_job.h"
#include "files/seal.h"
#include "frame/headless_services.h"
#include "frame/window_services.h"

namespace {

// Matches the order of the header labels set in the constructor; reorder both together.
enum column { file_column, progress_column, result_column };

// The jobs of this window report to no window: their rows show their counts.
quiet_services& quiet_window() {
  // Initialisation of a local static is thread-safe, so workers may reach this first call at the
  // same moment. All jobs share the one object.
  static quiet_services window;
  return window;
}

// Works on its own copy. The empty check is needed because text[0] must not be written on an empty
// string.
QString first_capital(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

}  // namespace

// One file of the list. The atomics make it immovable, so the list holds it by pointer, and its
// address stays the same as the list grows.
struct batch_window::entry {
  std::string source;
  QString relative;  // its place below the folder it was added with, or its name
  // Set by start for each run; empty means the output goes beside the source.
  std::string output;
  counter_label read, written;
  progress_model progress;
  // Set by the worker, read by the window's thread. Storing ended publishes result, so result may
  // be read from another thread only after ended reads true.
  std::atomic<bool> started{false}, ended{false};
  QString result;  // written by its worker before ended
  // Owned by the tree widget, not by the entry, and used only on the window's thread.
  QTreeWidgetItem* row = nullptr;
};

// Builds the widgets first and connects them last, because apply_enabling touches nearly all of
// them and must not run before they exist.
batch_window::batch_window(MethodIndex method, QWidget* parent) : QWidget(parent, Qt::Window) {
  // The window deletes itself once closed, so it has to be created with new.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr("Code Several Files"));
  setAcceptDrops(true);
  resize(640, 460);

  rows_ = new QTreeWidget(this);
  rows_->setHeaderLabels({tr("File"), tr("Progress"), tr("Result")});
  rows_->setRootIsDecorated(false);
  rows_->setUniformRowHeights(true);
  rows_->header()->setSectionResizeMode(file_column, QHeaderView::Interactive);
  rows_->header()->resizeSection(file_column, 240);
  rows_->header()->resizeSection(progress_column, 70);
  rows_->setAccessibleName(tr("Files"));
  rows_->setAccessibleDescription(tr("One row per file: its progress and what became of it."));

  add_files_ = new QPushButton(tr("Add &Files..."), this);
  add_folder_ = new QPushButton(tr("Add F&older..."), this);
  clear_ = new QPushButton(tr("Remo&ve All"), this);
  auto* list_buttons = new QHBoxLayout;
  list_buttons->addWidget(add_files_);
  list_buttons->addWidget(add_folder_);
  list_buttons->addWidget(clear_);
  list_buttons->addStretch(1);

  method_ = new QComboBox(this);
  // Entries are added in table order, headings included, so the list's index is the method index.
  // set_method, start and output_of rely on this.
  for (int i = 0; i < method_count(); ++i)
    method_->addItem(QString::fromUtf8(method_table()[i].text));
  method_->setCurrentIndex(method);
  method_->setAccessibleName(tr("Method"));
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  password_->setAccessibleName(tr("Password"));
  destination_ = new QLineEdit(this);
  destination_->setPlaceholderText(tr("Beside each file"));
  destination_->setAccessibleName(tr("Destination folder"));
  browse_destination_ = new QPushButton(tr("..."), this);
  browse_destination_->setAccessibleName(tr("Choose the destination folder"));
  seal_ = new QCheckBox(tr("Se&al the outputs (.zvk)"), this);
  replace_ = new QCheckBox(tr("Re&place existing files"), this);

  // The buddy gives the caption's mnemonic its target: Alt+M moves the focus to the method list.
  auto labelled = [this](const QString& caption, QWidget* buddy) {
    auto* label = new QLabel(caption, this);
    label->setBuddy(buddy);
    return label;
  };
  auto* form = new QGridLayout;
  form->addWidget(labelled(tr("&Method:"), method_), 0, 0);
  form->addWidget(method_, 0, 1, 1, 2);
  form->addWidget(labelled(tr("Pass&word:"), password_), 1, 0);
  form->addWidget(password_, 1, 1, 1, 2);
  form->addWidget(labelled(tr("Des&tination:"), destination_), 2, 0);
  form->addWidget(destination_, 2, 1);
  form->addWidget(browse_destination_, 2, 2);
  form->addWidget(seal_, 3, 1, 1, 2);
  form->addWidget(replace_, 4, 1, 1, 2);

  summary_ = new QLabel(this);
  summary_->setTextFormat(Qt::PlainText);
  encode_ = new QPushButton(tr("&Encode"), this);
  decode_ = new QPushButton(tr("&Decode"), this);
  decode_->setToolTip(
      tr("Each file is decoded with the method its sealed header or its suffix "
         "names."));
  stop_ = new QPushButton(tr("St&op"), this);
  auto* close = new QPushButton(tr("&Close"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(encode_);
  buttons->addWidget(decode_);
  buttons->addWidget(stop_);
  buttons->addStretch(1);
  buttons->addWidget(close);

  auto* column = new QVBoxLayout(this);
  column->addWidget(rows_, 1);
  column->addLayout(list_buttons);
  column->addLayout(form);
  column->addWidget(summary_);
  column->addLayout(buttons);

  // Every file prompt goes through this one callable, and every warning through present_. A
  // cancelled folder prompt yields a list holding one empty string, not an empty list, so callers
  // check for both.
  choose_ = [](QWidget* parent, chooser_request request) -> QStringList {
    switch (request) {
      case chooser_request::files:
        return QFileDialog::getOpenFileNames(parent, tr("Add Files"));
      case chooser_request::folder:
        return {QFileDialog::getExistingDirectory(parent, tr("Add Folder"))};
      case chooser_request::destination:
        return {QFileDialog::getExistingDirectory(parent, tr("Destination Folder"))};
    }
    return {};
  };
  present_ = [](QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, tr("Code Several Files"), text);
  };

  connect(add_files_, &QPushButton::clicked, this,
          [this] { add_paths(choose_(this, chooser_request::files)); });
  connect(add_folder_, &QPushButton::clicked, this,
          [this] { add_paths(choose_(this, chooser_request::folder)); });
  connect(clear_, &QPushButton::clicked, this, [this] {
    // The entries hold bare pointers to the rows, so both lists are emptied together. The button
    // is disabled during a run, when workers still refer to the entries.
    entries_.clear();
    rows_->clear();
    summary_->clear();
    apply_enabling();
  });
  connect(browse_destination_, &QPushButton::clicked, this, [this] {
    const QStringList chosen = choose_(this, chooser_request::destination);
    // A cancelled prompt leaves the folder chosen earlier in place.
    if (!chosen.isEmpty() && !chosen.front().isEmpty()) destination_->setText(chosen.front());
  });
  connect(method_, &QComboBox::currentIndexChanged, this, [this] { apply_enabling(); });
  connect(encode_, &QPushButton::clicked, this, [this] { start(job_direction::encode); });
  connect(decode_, &QPushButton::clicked, this, [this] { start(job_direction::decode); });
  connect(stop_, &QPushButton::clicked, this, &batch_window::stop);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  progress_timer_.setInterval(100);
  connect(&progress_timer_, &QTimer::timeout, this, &batch_window::show_progress);
  apply_enabling();
}

// The threads use this object's members, so they must be joined before those go; destroying a
// std::thread that is still joinable would also end the program.
batch_window::~batch_window() {
  stop_flag_.store(true);
  wait_for_workers();
}

// Refused during a run: growing the list could move its storage while a worker indexes into it.
void batch_window::add_paths(const QStringList& paths) {
  if (running_) return;
  for (const QString& path : paths) {
    if (path.isEmpty()) continue;
    const QFileInfo info(path);
    if (info.isDir()) {
      // Every regular file below it, keeping its place below the folder's own name.
      const QDir base = QFileInfo(info.absoluteFilePath()).dir();
      QDirIterator files(info.absoluteFilePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
      // The iterator promises no order, so the names are gathered and sorted to give the rows a
      // stable one.
      QStringList found;
      while (files.hasNext()) found << files.next();
      found.sort();
      // The base is the folder's parent, so adding /data/photos lists /data/photos/a.jpg as
      // photos/a.jpg, and a destination folder receives it under photos.
      for (const QString& file : found) add_file(file, base.relativeFilePath(file));
    } else {
      add_file(info.absoluteFilePath(), info.fileName());
    }
  }
  apply_enabling();
}

void batch_window::add_file(const QString& path, const QString& relative) {
  // A file already listed is skipped. Paths are compared as text, so the same file reached by
  // another path gets a row of its own.
  for (const auto& item : entries_)
    if (item->source == path.toStdString()) return;
  auto item = std::make_unique<entry>();
  item->source = path.toStdString();
  item->relative = relative;
  // The row names the file by its place; its whole path is its tooltip.
  item->row =
      new QTreeWidgetItem(rows_, {QDir::toNativeSeparators(relative), QString(), QString()});
  item->row->setToolTip(file_column, QDir::toNativeSeparators(path));
  entries_.push_back(std::move(item));
}

void batch_window::set_destination(const QString& folder) {
  destination_->setText(folder);
}
// A changed index fires the list's signal, which runs apply_enabling and so updates the password
// box.
void batch_window::set_method(MethodIndex method) {
  method_->setCurrentIndex(method);
}
void batch_window::set_replace(bool replace) {
  replace_->setChecked(replace);
}
void batch_window::set_seal(bool seal) {
  seal_->setChecked(seal);
}
void batch_window::set_password(const QString& password) {
  password_->setText(password);
}

// As the command line names it: the method's suffix (or .zvk) added when encoding, taken off
// when decoding; in the destination folder, at the file's place below it.
std::string batch_window::output_of(const entry& item, job_direction direction) const {
  const QString folder = destination_->text();
  // An empty result tells run_worker to let the job derive the name beside the source.
  if (folder.isEmpty()) return {};
  QString name = item.relative;
  if (direction == job_direction::encode) {
    // With /out as the folder and sealing ticked, docs/a.txt becomes /out/docs/a.txt.zvk.
    name += seal_->isChecked() ? QString::fromLatin1(seal_suffix)
                               : QString::fromStdString(method_suffix(method_->currentIndex()));
  } else {
    // When decoding, the suffix to remove depends on what the file is identified as, not on the
    // method list. A negative method means none was recognised, and then only the seal suffix can
    // be taken off.
    const file_kind kind = identify_file(item.source);
    const QString sealed = QString::fromLatin1(seal_suffix);
    const QString suffix =
        kind.method >= 0 ? QString::fromStdString(method_suffix(kind.method)) : QString();
    // The size check keeps a file named just .zvk from losing its whole name. A name with no
    // suffix to remove gets .out, so notes becomes notes.out.
    if (kind.sealed && name.endsWith(sealed) && name.size() > sealed.size())
      name.chop(sealed.size());
    else if (!suffix.isEmpty() && name.endsWith(suffix) && name.size() > suffix.size())
      name.chop(suffix.size());
    else
      name += QStringLiteral(".out");
  }
  return QDir(folder).filePath(name).toStdString();
}

// Checks everything that would spoil the whole run before changing any state, so a false return
// leaves the entries and their old results as they were.
bool batch_window::start(job_direction direction) {
  if (running_) return false;
  if (entries_.empty()) {
    present_(this, tr("Add files or a folder first, with the buttons below the list or by "
                      "dropping them on this window."));
    return false;
  }
  const method_entry* entry_method = find_method(method_->currentIndex());
  // Only encoding needs a real method from the list; decoding takes it from each file.
  if (direction == job_direction::encode && (!entry_method || entry_method->is_heading())) {
    present_(this, tr("\"%1\" is a heading of the method list. Choose one of the methods below it.")
                       .arg(method_->currentText()));
    return false;
  }
  const QString folder = destination_->text();
  if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
    present_(this, tr("The destination folder \"%1\" does not exist. Choose a folder with the ... "
                      "button, or leave the box empty to write each output beside its file.")
                       .arg(folder));
    return false;
  }
  direction_ = direction;
  // The workers take the settings as they are now, never from the widgets.
  job_password_ = password_->text().toStdString();
  job_method_ = direction == job_direction::encode ? method_->currentIndex() : -1;
  job_seal_ = seal_->isChecked();
  job_replace_ = replace_->isChecked();
  for (const auto& item : entries_) {
    // Worked out here because output_of reads widgets, which the workers must not do.
    item->output = output_of(*item, direction);
    item->started.store(false);
    item->ended.store(false);
    item->result.clear();
    item->read.set(0);
    item->written.set(0);
    // An upper bound below the lower one marks the range as not known yet; show_progress skips
    // such rows.
    item->progress.set_range(0, -1);
    item->row->setText(progress_column, QString());
    item->row->setText(result_column, QString());
  }
  // The flag, the counter and workers_left_ must all be set before the first thread starts. A
  // worker finding an old stop flag would quit at once, and a quick one could count down from a
  // wrong total.
  stop_flag_.store(false);
  next_.store(0);
  running_ = true;
  summary_->setText(tr("Coding %1 files...").arg(entries_.size()));
  const int cores = threads_ > 0 ? threads_ : usable_cores();
  // Never more workers than files and at least one: 8 cores and 3 files give 3 workers, 8 cores
  // and 20 files give 8.
  const int count = std::max(1, std::min<int>(cores, static_cast<int>(entries_.size())));
  workers_left_.store(count);
  for (int i = 0; i < count; ++i) workers_.emplace_back([this] { run_worker(); });
  progress_timer_.start();
  apply_enabling();
  return true;
}

// Body of each worker thread. It reads the job_ settings and the entries but touches no widget;
// whatever must be shown is queued to the window's thread.
void batch_window::run_worker() {
  // One file a worker: the files side by side use the cores.
  coding::set_coding_threads(1);
  const std::string& password = job_password_;
  const MethodIndex method = job_method_;
  const bool seal = job_seal_;
  const bool replace = job_replace_;
  for (;;) {
    // fetch_add hands each index to exactly one worker, so no two code the same file.
    const std::size_t index = next_.fetch_add(1);
    // An index claimed after a stop is dropped with ended still false; the closing step gives
    // those rows their text.
    if (index >= entries_.size() || stop_flag_.load()) break;
    entry& item = *entries_[index];
    item.started.store(true);
    file_job_request request;
    request.direction = direction_;
    request.source = item.source;
    request.method = method;
    request.header_method_wins = true;
    request.seal = direction_ == job_direction::encode && seal;
    request.replace = replace;
    request.follow_symlink = true;
    request.special_output = false;
    request.output = item.output.empty() ? output_target::derived : output_target::path;
    request.output_path = item.output;
    request.password_text = password;
    request.advice.replace = tr("tick Replace existing files to replace it").toStdString();
    request.advice.name_output = tr("choose a destination folder").toStdString();
    request.advice.give_method = tr("rename it with its method's suffix").toStdString();
    request.advice.seal_to_device = request.advice.name_output;
    request.advice.directory = tr("add the folder instead").toStdString();
    request.advice.special_source = tr("add regular files only").toStdString();
    request.read_label = &item.read;
    request.written_label = &item.written;
    request.progress_bar = &item.progress;
    request.exclusive = false;
    request.window = &quiet_window();
    request.stop = &stop_flag_;
    // A file from an added folder may belong in a subfolder the destination lacks, so the path is
    // made first.
    if (!item.output.empty()) QDir().mkpath(QFileInfo(QString::fromStdString(item.output)).path());
    file_job job(std::move(request));
    const bool prepared = job.prepare();
    if (prepared) job.run();
    const file_job_result& result = job.result();
    // Both are needed: a job whose preparation failed was never run, whatever its status says.
    if (result.status == 0 && prepared) {
      item.result = tr("Done: %1").arg(QString::fromStdString(result.output_name));
    } else if (stop_flag_.load() || result.outcome.result == job_outcome::kind::stopped) {
      item.result = tr("Stopped; no output");
    } else {
      // The coding failure comes first as a sentence of its own, followed by the job's messages,
      // joined by spaces.
      QStringList words;
      if (result.outcome.result == job_outcome::kind::coding_failed && !result.failure.empty())
        words << first_capital(QString::fromStdString(result.failure)) + u'.';
      for (const std::string& message : result.messages)
        words << first_capital(QString::fromStdString(message));
      item.result = words.join(u' ');
    }
    // Must follow the last write to result, which the window's thread reads once ended is true.
    item.ended.store(true);
    // Queued, because rows may be changed only on the window's thread. A direct call would run
    // job_ended on the worker.
    QMetaObject::invokeMethod(
        this, [this, index] { job_ended(index); }, Qt::QueuedConnection);
  }
  // fetch_sub returns the value before subtracting, so 1 means this is the last worker. Each
  // worker queues its job_ended calls before counting down, so the closing step is handled after
  // all of them.
  if (workers_left_.fetch_sub(1) == 1)
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The last worker may still be returning from its function. Joining and clearing come
          // before running_ turns false, so a new start finds workers_ empty.
          wait_for_workers();
          running_ = false;
          progress_timer_.stop();
          int done = 0, other = 0;
          for (const auto& item : entries_) {
            if (!item->ended.load()) {
              item->result = tr("Stopped before it began; no output");
              item->row->setText(result_column, item->result);
            }
            (item->result.startsWith(tr("Done")) ? done : other) += 1;
          }
          summary_->setText(tr("%1 of %2 files done.").arg(done).arg(entries_.size()));
          apply_enabling();
          // Emitted last, so that listeners find the rows, summary and buttons already final and
          // may start another run.
          emit run_ended();
        },
        Qt::QueuedConnection);
}

void batch_window::job_ended(std::size_t index) {
  if (index >= entries_.size()) return;
  entry& item = *entries_[index];
  // Success is told by the start of the text, here and in the final count, so a translation of
  // "Done: %1" must begin with the translation of "Done".
  item.row->setText(progress_column,
                    item.result.startsWith(tr("Done")) ? tr("100%") : tr("\u2014"));
  item.row->setText(result_column, item.result);
  item.row->setToolTip(result_column, item.result);
}

// Called by the timer every 100 ms during a run. Ended rows are skipped so that the text job_ended
// sets is not overwritten.
void batch_window::show_progress() {
  for (const auto& item : entries_) {
    if (!item->started.load() || item->ended.load()) continue;
    const std::int64_t lower = item->progress.lower(), upper = item->progress.upper();
    if (upper <= lower) continue;
    // Clamping keeps the figure within 0 to 100 if the position lies outside the range.
    const std::int64_t at = std::clamp(item->progress.position(), lower, upper);
    // Whole percent, rounded down: position 130 in a range of 0 to 400 gives 13000 / 400 = 32%.
    item->row->setText(progress_column,
                       QStringLiteral("%1%").arg((at - lower) * 100 / (upper - lower)));
  }
}

// Only asks; it returns at once, and running_ stays true until the closing step runs.
void batch_window::stop() {
  stop_flag_.store(true);
  if (running_) summary_->setText(tr("Stopping..."));
}

// Blocks until every worker has returned. The worker never waits for the window's thread, as its
// calls are queued, so joining from that thread cannot deadlock.
void batch_window::wait_for_workers() {
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
  workers_.clear();
}

// Must be called after each change to running_, the entry list or the method, since the button
// states are derived from these alone.
void batch_window::apply_enabling() {
  for (QWidget* widget :
       std::initializer_list<QWidget*>{add_files_, add_folder_, clear_, method_, destination_,
                                       browse_destination_, seal_, replace_})
    widget->setEnabled(!running_);
  const method_entry* entry_method = find_method(method_->currentIndex());
  password_->setEnabled(!running_ && entry_method && entry_method->needs_password());
  encode_->setEnabled(!running_ && !entries_.empty());
  decode_->setEnabled(!running_ && !entries_.empty());
  stop_->setEnabled(running_);
}

// Taken from the rows, so a file's text is there only once job_ended or the closing step has run
// for it.
QStringList batch_window::results() const {
  QStringList out;
  for (const auto& item : entries_) out << item->row->text(result_column);
  return out;
}

QStringList batch_window::outputs() const {
  QStringList out;
  for (const auto& item : entries_) out << QString::fromStdString(item->output);
  return out;
}

void batch_window::closeEvent(QCloseEvent* event) {
  // Nothing is left half-written: the jobs stop and are waited for.
  stop_flag_.store(true);
  // Closing waits here on the window's thread until the running jobs have noticed the flag and
  // returned.
  wait_for_workers();
  QWidget::closeEvent(event);
}

void batch_window::dragEnterEvent(QDragEnterEvent* event) {
  if (!running_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void batch_window::dropEvent(QDropEvent* event) {
  QStringList paths;
  // Only local files can be coded, so other URLs are left out, and a drop with none that qualify
  // is not accepted.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  add_paths(paths);
}
