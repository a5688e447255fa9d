/*
 * Tries to tell which method made a file and offers the answers as a table. start() numbers the
 * run and hands path and password to the worker thread, which reads the head of the file, runs
 * identify_bytes() on it and emits identified(). The queued signal brings the result to
 * on_identified() on the window's thread, where show_result() turns it into rows, a message and
 * notes. rows_ and the table keep the same order, so on_use() can go from a selected row to its
 * method.
 */
#include "shell/identify_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "codecs/methods.h"
#include "shell/accessibility.h"

namespace {

QString name_of(MethodIndex method) {
  return QString::fromUtf8(method_table()[method].text);
}

// Reads at most identify_input_limit bytes of the file; whole tells whether that was all.
QString read_head(const std::string& path, std::vector<std::uint8_t>& bytes, bool& whole,
                  const std::atomic<bool>& stop) {
  // O_NONBLOCK keeps the open from hanging on a pipe that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The former is taken off again once the file is
  // known to be regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    // The reason is taken before close(), which may overwrite errno.
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return why;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return identify_window::tr("it is not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  bytes.clear();
  whole = false;
  std::vector<std::uint8_t> block(1 << 16);
  QString why;
  while (!stop.load(std::memory_order_relaxed)) {
    // Room for one byte beyond the limit shows whether the file goes on: a file of exactly
    // identify_input_limit bytes next reads 0 and is whole, while one byte more ends the loop with
    // whole still false and is cut off again. Room never reaches 0, which would make read() look
    // like the end of the file.
    const std::size_t room = identify_input_limit + 1 - bytes.size();
    const ssize_t got = ::read(fd, block.data(), std::min(block.size(), room));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = QString::fromLocal8Bit(std::strerror(errno));
      break;
    }
    if (got == 0) {
      whole = true;
      break;
    }
    bytes.insert(bytes.end(), block.begin(), block.begin() + got);
    if (bytes.size() > identify_input_limit) {
      bytes.resize(identify_input_limit);
      break;
    }
  }
  ::close(fd);
  // Empty after a stop too, so run() looks at the stop flag again before it decodes.
  return why;
}

}  // namespace

QString identify_evidence(const identify_candidate& c, const identify_result& r) {
  QStringList parts;
  const QLocale locale;
  // Empty output gets no ratio, which would divide by zero. 500 bytes that decode to 2000 give a
  // ratio of 0.25.
  if (c.decoded > 0 && r.size > 0)
    parts << identify_window::tr("decodes to %1 bytes (ratio %2)")
                 .arg(locale.toString(static_cast<qulonglong>(c.decoded)),
                      locale.toString(static_cast<double>(r.size) / static_cast<double>(c.decoded),
                                      'f', 2));
  else
    parts << identify_window::tr("decodes to %1 bytes")
                 .arg(locale.toString(static_cast<qulonglong>(c.decoded)));
  if (c.declared >= 0)
    parts << (static_cast<std::uint64_t>(c.declared) == c.decoded
                  ? identify_window::tr("header's length matches")
                  : identify_window::tr("header's length differs"));
  // With only the head of the file read, neither the end of the coded data nor a re-encoding can
  // be compared with the whole file, so both are left out.
  if (r.whole) {
    parts << (c.ended_at_end ? identify_window::tr("ends at the end of the file")
                             : identify_window::tr("does not end at the end of the file"));
    if (c.re_encoded)
      parts << (c.re_encodes ? identify_window::tr("re-encodes to the same bytes")
                             : identify_window::tr("re-encodes to other bytes"));
  }
  if (!c.content.empty()) parts << QString::fromStdString(c.content);
  if (c.more_regular) parts << identify_window::tr("more regular than the file");
  if (c.zero_rich) parts << identify_window::tr("mostly zero bytes");
  return parts.join(QStringLiteral("; "));
}

identify_thread::identify_thread(QObject* parent) : QThread(parent) {}

// A QThread must not be destroyed while it runs, so the destructor blocks until run() has
// returned.
identify_thread::~identify_thread() {
  ask_to_stop();
  wait();
}

// Waits for an earlier run to return before it changes the fields, since run() reads them without
// a lock. It does not ask that run to stop. The flag is cleared after the wait; sooner, it would
// take back a stop the earlier run had yet to see.
void identify_thread::begin(int run, const std::string& path, const std::string& password) {
  wait();
  run_ = run;
  path_ = path;
  password_ = password;
  stop_.store(false, std::memory_order_relaxed);
  start();
}

// Runs on the worker's thread and emits identified() once per run, after a stop or a failure as
// well, because the window relies on it to leave its running state. Exceptions are turned into an
// error text here: one that left run() would end the program.
void identify_thread::run() {
  const int run = run_;
  identify_result result;
  QString error;
  try {
    std::vector<std::uint8_t> bytes;
    bool whole = false;
    error = read_head(path_, bytes, whole, stop_);
    if (error.isEmpty() && !stop_.load(std::memory_order_relaxed))
      result = identify_bytes(bytes, whole, password_, &stop_);
  } catch (const std::bad_alloc&) {
    error = tr("there was not enough memory to go on");
  } catch (const std::exception& failure) {
    error = QString::fromLocal8Bit(failure.what());
  } catch (...) {
    error = tr("it stopped for a reason it did not give");
  }
  password_.clear();
  emit identified(run, result, error);
}

identify_window::identify_window(const QString& source, const std::string& password,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window),
      source_(QFileInfo(source).absoluteFilePath()),
      password_(password) {
  create_controls();
  connect(use_button_, &QPushButton::clicked, this, &identify_window::on_use);
  connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
  connect(table_, &QTableWidget::itemSelectionChanged, this, &identify_window::apply_enabling);
  connect(table_, &QTableWidget::cellDoubleClicked, this, &identify_window::on_use);
  connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this, &QWidget::close);
  // Emitted on the worker's thread, taken on this one.
  connect(&worker_, &identify_thread::identified, this, &identify_window::on_identified,
          Qt::QueuedConnection);
  apply_enabling();
}

identify_window::~identify_window() {
  worker_.ask_to_stop();
  worker_.wait();
}

// Top to bottom: the source, the progress while the decoders run, what was found, the table
// of methods, a note on the methods left out, and the buttons.
void identify_window::create_controls() {
  // The main dialog's compact font fits its fixed layout; this window takes the desktop's.
  QFont font = QApplication::font();
  font.setResolveMask(QFont::AllPropertiesResolved);
  setFont(font);
  setWindowTitle(tr("%1 - Identify Method").arg(QFileInfo(source_).fileName()));

  source_label_ = new QLabel(tr("Source: %1").arg(QDir::toNativeSeparators(source_)), this);
  // Plain text shows a file name that looks like markup as it is.
  source_label_->setTextFormat(Qt::PlainText);
  source_label_->setWordWrap(true);
  busy_ = new QProgressBar(this);
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  message_label_ = new QLabel(this);
  message_label_->setTextFormat(Qt::PlainText);
  message_label_->setWordWrap(true);
  message_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message_label_->setFocusPolicy(Qt::NoFocus);

  table_ = new QTableWidget(0, column_count, this);
  table_->setHorizontalHeaderLabels({tr("Method"), tr("Score"), tr("Evidence")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->verticalHeader()->hide();
  table_->setWordWrap(false);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->horizontalHeader()->setHighlightSections(false);

  note_label_ = new QLabel(this);
  note_label_->setTextFormat(Qt::PlainText);
  note_label_->setWordWrap(true);
  note_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  note_label_->setFocusPolicy(Qt::NoFocus);
  note_label_->hide();

  use_button_ = new QPushButton(tr("&Use This Method"), this);
  use_button_->setObjectName(QStringLiteral("use"));
  close_button_ = new QPushButton(tr("&Close"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(use_button_);
  buttons->addStretch(1);
  buttons->addWidget(close_button_);

  install_accessibility();
  busy_->setAccessibleName(tr("Identification progress"));
  message_label_->setAccessibleName(tr("Result"));
  table_->setAccessibleName(tr("Methods that decode the file"));
  table_->setAccessibleDescription(
      tr("One row per method that decodes the file plausibly, most likely first: its score out "
         "of 100 and the evidence."));
  note_label_->setAccessibleName(tr("Methods left out"));
  use_button_->setAccessibleDescription(
      tr("Selects the chosen row's method in the main window, ready to decode."));
  close_button_->setAccessibleDescription(tr("Closes this window."));

  auto* column = new QVBoxLayout(this);
  column->addWidget(source_label_);
  column->addWidget(busy_);
  column->addWidget(message_label_);
  column->addWidget(table_, 1);
  column->addWidget(note_label_);
  column->addLayout(buttons);

  const QFontMetrics metrics(font);
  // One and a half lines of text per row: a font 16 px high gives rows of 24 px, and five of them,
  // 120 px, always have room below the header.
  table_->verticalHeader()->setDefaultSectionSize(metrics.height() + metrics.height() / 2);
  table_->setMinimumHeight(table_->horizontalHeader()->sizeHint().height() +
                           5 * table_->verticalHeader()->defaultSectionSize());
  resize(metrics.averageCharWidth() * 90, layout()->sizeHint().height());
}

// Begins a run unless one is going. The new number makes on_identified() drop a late result of an
// earlier run, and the state is set before show_result(), which then only empties the table
// instead of reporting a verdict.
void identify_window::start() {
  if (running()) return;
  ++run_;
  result_ = identify_result{};
  rows_.clear();
  state_ = run_state::running;
  message_label_->setText(tr("Trying every decoder on the file (each for at most %1 s)...")
                              .arg(QLocale().toString(identify_seconds, 'f', 0)));
  message_label_->setAccessibleName(tr("Result"));
  note_label_->hide();
  busy_->show();
  table_->show();
  show_result();
  worker_.begin(run_, QFile::encodeName(source_).toStdString(), password_);
}

// Blocks until the decoders have ended. The worker has by then queued its result, which the raised
// run number makes on_identified() drop, so the failed state set here stands and run_ended() is
// not emitted.
void identify_window::stop_and_wait() {
  if (!worker_.isRunning()) return;
  worker_.ask_to_stop();
  worker_.wait();
  ++run_;  // what the worker posted belongs to a run that is over
  if (running()) {
    state_ = run_state::failed;
    message_label_->setText(tr("Stopped before every decoder had been tried."));
    busy_->hide();
    apply_enabling();
  }
}

// While decoders run, the window only goes from view and on_identified() deletes it later. It
// deletes itself, so it must have been made with new.
void identify_window::closeEvent(QCloseEvent* event) {
  event->accept();
  closed_ = true;
  if (running()) {
    worker_.ask_to_stop();  // the window goes once the decoders have ended
    return;
  }
  deleteLater();
}

// Takes a result only for the current run while it is running. The state is set before
// show_result() and apply_enabling(), which both go by it. deleteLater() waits for the event loop,
// so the window outlives this call.
void identify_window::on_identified(int run, const identify_result& result, const QString& error) {
  if (run != run_ || !running()) return;
  busy_->hide();
  result_ = result;
  if (!error.isEmpty()) {
    state_ = run_state::failed;
    const QString text = tr("\"%1\" could not be identified: %2. Choose the file again in the "
                            "main window.")
                             .arg(QDir::toNativeSeparators(source_), error);
    message_label_->setText(text);
    message_label_->setAccessibleName(tr("What went wrong: %1").arg(text));
  } else {
    state_ = run_state::finished;
    show_result();
  }
  apply_enabling();
  emit run_ended();
  if (closed_) deleteLater();
}

void identify_window::show_result() {
  rows_.clear();
  QStringList weak, untried;
  if (state_ == run_state::finished) {
    if (!result_.sealed_method.empty()) {
      identify_candidate sealed;
      // The sealed header's method is listed first with the full score. A negative index is left
      // out, since name_of() would use it unchecked.
      sealed.method = method_by_name(result_.sealed_method);
      sealed.score = 100;
      if (sealed.method >= 0) rows_.push_back(sealed);
    }
    // Divides the candidates: plausible ones become rows in the order they come, low scores above
    // 0 go into the note, and a tried decoder that did not finish or scored 0 is not mentioned.
    for (const identify_candidate& c : result_.candidates) {
      if (!c.tried)
        untried << name_of(c.method);
      else if (c.how == bounded_run::end::done && c.score >= identify_plausible)
        rows_.push_back(c);
      else if (c.how == bounded_run::end::done && c.score > 0)
        weak << tr("%1 (%2)").arg(name_of(c.method)).arg(c.score);
    }
  }
  // Keeps the table's selection signal from running apply_enabling() on a half-built table;
  // on_identified() calls it once the rows are in place.
  QSignalBlocker quiet(table_);
  table_->clearContents();
  table_->setRowCount(static_cast<int>(rows_.size()));
  const bool sealed = !result_.sealed_method.empty();
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const identify_candidate& c = rows_[i];
    const QString texts[column_count] = {
        name_of(c.method), QString::number(c.score),
        sealed ? tr("its sealed header names the method") : identify_evidence(c, result_)};
    for (int column = 0; column < column_count; ++column) {
      auto* item = new QTableWidgetItem(texts[column]);
      item->setTextAlignment((column == score_column ? Qt::AlignRight : Qt::AlignLeft) |
                             Qt::AlignVCenter);
      item->setToolTip(texts[evidence_column]);
      table_->setItem(i, column, item);
    }
  }
  if (!rows_.empty()) table_->selectRow(0);
  quiet.unblock();
  if (state_ != run_state::finished) return;

  const QString part =
      result_.whole ? QString()
                    : u' ' + tr("Only the first %1 bytes of the file were tried.")
                                 .arg(QLocale().toString(static_cast<qulonglong>(result_.size)));
  if (sealed)
    message_label_->setText(
        tr("The file is sealed: its header says %1 made it. Decode finds the method there.")
            .arg(QString::fromStdString(result_.sealed_method)));
  else if (rows_.empty())
    message_label_->setText(tr("No method decodes this file cleanly.") + part);
  else
    message_label_->setText(tr("%1 most likely made this file.").arg(name_of(rows_[0].method)) +
                            part);
  QStringList notes;
  if (!weak.isEmpty())
    notes << tr("Decoded, but with too low a score to be likely: %1.").arg(weak.join(u", "));
  if (!untried.isEmpty())
    notes << tr("Not tried: %1. They need a password: choose one of them in the method list, "
                "enter the password and identify again.")
                 .arg(untried.join(u", "));
  note_label_->setText(notes.join(u'\n'));
  note_label_->setVisible(!notes.isEmpty() && !sealed);

  // Wide enough for the evidence, within the screen.
  table_->resizeColumnsToContents();
  // Adds up frame, scroll bar, margins and columns, then caps the sum at nine tenths of the
  // screen: 1728 px on one 1920 px wide. The window is only widened to it, never narrowed.
  int wanted = 2 * table_->frameWidth() +
               style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table_) +
               layout()->contentsMargins().left() + layout()->contentsMargins().right();
  for (int column = 0; column < column_count; ++column) wanted += table_->columnWidth(column);
  if (const QScreen* where = screen())
    wanted = std::min(wanted, where->availableGeometry().width() * 9 / 10);
  if (wanted > width()) resize(wanted, height());
  // An empty table says nothing the message does not: it goes, and the window shrinks to fit.
  if (rows_.empty()) {
    // Hidden first and the layout activated, so the height is reckoned without the table. The
    // labels wrap, so their height depends on the width. start() shows the table again.
    table_->hide();
    layout()->activate();
    resize(width(), layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                  : layout()->sizeHint().height());
  }
}

void identify_window::apply_enabling() {
  use_button_->setEnabled(state_ == run_state::finished && !table_->selectedItems().isEmpty());
}

// A double click arrives here without passing the button's enabled state, so the selection and the
// row are checked again. The window stays open after the signal.
void identify_window::on_use() {
  const QList<QTableWidgetItem*> items = table_->selectedItems();
  if (items.isEmpty()) return;
  const int row = items.front()->row();
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  const method_entry& entry = method_table()[rows_[row].method];
  emit method_chosen(rows_[row].method, QString::fromUtf8(entry.alias),
                     QString::fromUtf8(entry.text));
}
