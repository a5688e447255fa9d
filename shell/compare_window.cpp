/*
 * Runs a comparison of coding methods on one source file and shows it as a sorted table, bar
 * charts and a progress line. start() opens the source, fills report_ and hands the descriptor to
 * worker_; the worker's queued signals come back through on_row() and on_run_ended() on the
 * window's thread, where rows_, report_ and state_ are changed. Each run has a number in run_, and
 * signals that carry another number are dropped. A run leaves the running or stopping state
 * through end_run(), which redraws everything from the new state. Closing during a run only asks
 * it to stop, and the window deletes itself once the end has arrived.
 */
#include "shell/compare_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "codecs/methods.h"
#include "files/cores.h"
#include "shell/accessibility.h"
#include "shell/compare_chart.h"
#include "shell/look.h"

namespace {

// How many methods a window opened from now on codes at once; 0 for the cores.
int threads_of_new_windows = 0;

// Stands in a cell for a value the row does not have, such as the coded size after a failed
// encode.
QString dash() {
  return QStringLiteral("\u2014");
}

// A value as the table shows it; one that rounds to zero is 0, never "-0.00".
QString number_text(const std::optional<double>& value, int decimals) {
  if (!value) return dash();
  // Rounds before formatting so that the zero test sees what will be shown: -0.001 with 2 decimals
  // becomes -0.1, rounds to -0, equals 0 and is printed as 0.00, while 0.126 becomes 13 / 100 and
  // is printed as 0.13.
  const double scale = std::pow(10.0, decimals);
  const double shown = std::round(*value * scale) / scale;
  return QLocale().toString(shown == 0 ? 0.0 : shown, 'f', decimals);
}

QString name_of(const compare_row& row) {
  // row.method indexes the whole method table directly, so it has to be a valid index there; it is
  // not a position in rows_.
  return QString::fromUtf8(method_table()[row.method].text);
}

// The dialog returns an empty text when it is cancelled, and on_save() takes that as a wish to
// save nothing.
QString ask_save_path(QWidget* parent, const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, compare_window::tr("Save the Comparison"), suggested,
                                      compare_window::tr("CSV Files (*.csv);;All Files (*)"));
}

}  // namespace

// The path is made absolute at once, so a later change of the working directory does not alter
// which file a run opens. The thread count is also settled here, so set_threads_of_new_windows()
// does not reach a window that already exists. The controls must be created before the other three
// calls, which use their pointers.
compare_window::compare_window(const QString& source, QWidget* parent)
    : QWidget(parent, Qt::Window),
      source_(QFileInfo(source).absoluteFilePath()),
      presenter_(&qt_window_services::show_message_box),
      choose_save_(&ask_save_path),
      threads_(threads_of_new_windows > 0 ? threads_of_new_windows : default_threads()) {
  create_controls();
  connect_events();
  show_progress();
  apply_enabling();
}

compare_window::~compare_window() {
  // The worker posts to this window: it has ended before the window starts to go.
  worker_.ask_to_stop();
  // Blocks until the running methods have ended. worker_'s own destructor would wait too, but here
  // the wait happens while the window's other members still exist.
  worker_.wait();
}

int compare_window::default_threads() {
  return usable_cores();
}

void compare_window::set_threads_of_new_windows(int threads) {
  // A negative count becomes 0, which the constructor reads as a request for default_threads().
  threads_of_new_windows = std::max(0, threads);
}

// The window's controls, top to bottom: the source and the password note, the progress line
// with Stop, what went wrong (if anything), the table over the charts, and the buttons.
void compare_window::create_controls() {
  // The main dialog's compact font fits its fixed layout; this window takes the desktop's.
  QFont font = QApplication::font();
  // Marks every attribute of the font as set, so that setFont() fills none of them in from an
  // inherited font.
  font.setResolveMask(QFont::AllPropertiesResolved);
  setFont(font);
  setWindowTitle(tr("%1 - Compare Methods").arg(QFileInfo(source_).fileName()));

  source_label_ = new QLabel(this);
  // Plain text, so that a file name with markup characters in it is shown as it is; the labels
  // below that show names or messages do the same.
  source_label_->setTextFormat(Qt::PlainText);
  source_label_->setWordWrap(true);
  source_label_->setText(tr("Source: %1").arg(QDir::toNativeSeparators(source_)));
  password_label_ = new QLabel(this);
  password_label_->setTextFormat(Qt::PlainText);
  password_label_->setWordWrap(true);
  password_label_->hide();

  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  progress_label_ = new QLabel(this);
  progress_label_->setTextFormat(Qt::PlainText);
  stop_button_ = new QPushButton(tr("S&top"), this);
  stop_button_->setObjectName(QStringLiteral("stop"));
  auto* progress_row = new QHBoxLayout;
  progress_row->addWidget(progress_, 1);
  progress_row->addWidget(progress_label_);
  progress_row->addWidget(stop_button_);

  message_icon_ = new QLabel(this);
  const int icon_size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
  message_icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(icon_size));
  message_icon_->setAlignment(Qt::AlignTop);
  message_icon_->hide();
  message_label_ = new QLabel(this);
  message_label_->setTextFormat(Qt::PlainText);
  message_label_->setWordWrap(true);
  message_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Selectable, yet not a stop on the way through the window's controls.
  message_label_->setFocusPolicy(Qt::NoFocus);
  auto* message_row = new QHBoxLayout;
  message_row->addWidget(message_icon_);
  message_row->addWidget(message_label_, 1);

  table_ = new QTableWidget(0, column_count, this);
  table_->setHorizontalHeaderLabels({tr("Method"), tr("Coded Size"), tr("Ratio"), tr("Saving"),
                                     tr("Encode MB/s"), tr("Decode MB/s"), tr("Round Trip")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->verticalHeader()->hide();
  table_->setWordWrap(false);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->horizontalHeader()->setHighlightSections(false);

  // Created without a parent because setWidget() below gives it to the scroll area, which then
  // owns it.
  chart_ = new compare_chart;
  chart_area_ = new QScrollArea(this);
  chart_area_->setWidget(chart_);
  chart_area_->setWidgetResizable(true);
  chart_area_->setBackgroundRole(QPalette::Base);

  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->addWidget(table_);
  splitter_->addWidget(chart_area_);
  splitter_->setChildrenCollapsible(false);

  use_button_ = new QPushButton(tr("&Use This Method"), this);
  use_button_->setObjectName(QStringLiteral("use"));
  save_button_ = new QPushButton(tr("&Save..."), this);
  save_button_->setObjectName(QStringLiteral("save"));
  close_button_ = new QPushButton(tr("&Close"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(use_button_);
  buttons->addWidget(save_button_);
  buttons->addStretch(1);
  buttons->addWidget(close_button_);

  install_accessibility();
  // Names for controls whose text alone does not say what they are.
  progress_->setAccessibleName(tr("Comparison progress"));
  progress_label_->setAccessibleName(tr("Methods done"));
  stop_button_->setAccessibleDescription(tr("Stops the comparison."));

  table_->setAccessibleName(tr("Methods compared"));
  table_->setAccessibleDescription(
      tr("One row per method, smallest coded size first: coded size, ratio, saving, encode and "
         "decode speed, and whether the coded file decodes back to the source."));
  chart_area_->setAccessibleName(tr("Charts"));
  use_button_->setAccessibleDescription(tr("Selects the chosen row's method in the main window."));
  save_button_->setAccessibleDescription(tr("Saves the table as comma-separated values."));
  close_button_->setAccessibleDescription(tr("Closes this window."));

  auto* column = new QVBoxLayout(this);
  column->addWidget(source_label_);
  column->addWidget(password_label_);
  column->addLayout(progress_row);
  column->addLayout(message_row);
  column->addWidget(splitter_, 1);
  column->addLayout(buttons);

  // Room for every method's line in the table and in the charts, within the screen.
  QFontMetrics metrics(font);
  // One and a half text heights per row: a font 16 pixels high gives rows of 24.
  table_->verticalHeader()->setDefaultSectionSize(metrics.height() + metrics.height() / 2);
  const int lines = static_cast<int>(comparable_methods().size());
  const int row_height = table_->verticalHeader()->defaultSectionSize();
  const int table_height = table_->horizontalHeader()->sizeHint().height() + lines * row_height +
                           2 * table_->frameWidth();
  QString longest_name;
  for (const method_entry& entry : method_table())
    if (QString::fromUtf8(entry.text).size() > longest_name.size())
      longest_name = QString::fromUtf8(entry.text);
  // The widest text each column is likely to show: a name marked best, sizes up to a
  // gigabyte, a ratio that doubles, three-digit speeds.
  const QString samples[column_count] = {
      tr("%1 (best)").arg(longest_name), QLocale().toString(qint64{999999999}),
      QLocale().toString(2.0, 'f', 4),   QLocale().toString(-100.0, 'f', 2) + u'%',
      QLocale().toString(999.9, 'f', 1), QLocale().toString(999.9, 'f', 1),
      QStringLiteral("no decoder")};
  QFont bold = font;
  bold.setBold(true);
  const QFontMetrics bold_metrics(bold);
  // The header's margin on both sides plus two average characters, added to each column's widest
  // text.
  const int padding = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, table_) +
                      metrics.averageCharWidth() * 2;
  // Starts with the frame and a vertical scroll bar's width, so that the bar takes no room from
  // the columns when it appears.
  int table_width =
      2 * table_->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table_);
  // Each column needs the wider of its sample and its heading. The samples are measured in bold
  // because show_rows() sets the best row in bold.
  for (int c = 0; c < column_count; ++c)
    table_width +=
        padding + std::max(bold_metrics.horizontalAdvance(samples[c]),
                           metrics.horizontalAdvance(table_->horizontalHeaderItem(c)->text()));
  // The minimum is at most six rows' height, here and for the charts, so the window can be made
  // much smaller than its full content; both areas scroll.
  table_->setMinimumHeight(std::min(table_height, row_height * 6));
  const int chart_height = chart_->height_for(lines) + 2 * chart_area_->frameWidth();
  chart_area_->setMinimumHeight(std::min(chart_height, row_height * 6));
  // Height gained by enlarging the window goes to the table, and the charts keep theirs.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  // Everything but the splitter, as the layout would lay it out.
  const int others = layout()->sizeHint().height() - splitter_->sizeHint().height();
  // Wide enough for the wider of table and charts with the margins on both sides, and high enough
  // for both in full, with one spare row for the table.
  QSize wanted(
      std::max(table_width, chart_->sizeHint().width()) + 2 * layout()->contentsMargins().left(),
      others + table_height + row_height + splitter_->handleWidth() + chart_height);
  if (const QScreen* where = screen()) {
    const QRect room = where->availableGeometry();
    // At most nine tenths of the screen's free area: with 1080 pixels of free height the window
    // gets no more than 972.
    wanted = wanted.boundedTo(QSize(room.width() * 9 / 10, room.height() * 9 / 10));
  }
  resize(wanted);
  const int splitter_room = std::max(1, wanted.height() - others - splitter_->handleWidth());
  // The charts get their full height but never more than half of the splitter. With 600 pixels to
  // share, charts that need 200 get 200 and leave 400 to the table; charts that need 400 are held
  // to 300.
  const int chart_room = std::min(chart_height, splitter_room / 2);
  splitter_->setSizes({splitter_room - chart_room, chart_room});
}

// The window's connections, in one place.
void compare_window::connect_events() {
  connect(stop_button_, &QPushButton::clicked, this, &compare_window::on_stop_or_run);
  connect(use_button_, &QPushButton::clicked, this, &compare_window::on_use);
  connect(save_button_, &QPushButton::clicked, this, &compare_window::on_save);
  connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
  connect(table_, &QTableWidget::itemSelectionChanged, this, &compare_window::apply_enabling);
  // A double click acts on the selected row, as the button does; the cell's own row and column are
  // not used.
  connect(table_, &QTableWidget::cellDoubleClicked, this, &compare_window::on_use);
  connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this, &QWidget::close);
  // Emitted on the worker's thread, taken on this one.
  connect(&worker_, &compare_thread::row_finished, this, &compare_window::on_row,
          Qt::QueuedConnection);
  // Queued events for one receiver are handled in the order they were posted, so the rows sent
  // before the end are in rows_ when on_run_ended() counts them. Making only one of the two
  // connections direct would break that count.
  connect(&worker_, &compare_thread::run_ended, this, &compare_window::on_run_ended,
          Qt::QueuedConnection);
}

// Begins a new run, or does nothing while one is going. The results of the last run are dropped
// first, so even a start that fails leaves an empty table.
void compare_window::start() {
  if (running()) return;
  // A new number makes on_row() and on_run_ended() ignore events of an earlier run that are still
  // in the queue.
  ++run_;
  report_ = compare_report{};
  rows_.clear();
  message_icon_->hide();
  message_label_->setText(
      tr("Every method codes the file and decodes it back; the main window can be used "
         "meanwhile."));

  // The source is opened once, here; every method reads it through a descriptor of its own.
  const QByteArray path = QFile::encodeName(source_);
  // O_NONBLOCK keeps the open from hanging the window's thread when the path is a pipe with no
  // writer, and O_NOCTTY keeps a terminal from becoming the controlling one. Both kinds are then
  // refused by the regular-file test, and the flag is cleared again for a file that passes.
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat info {};
  QString why;
  if (fd < 0 || ::fstat(fd, &info) != 0)
    why = QString::fromLocal8Bit(std::strerror(errno));
  else if (!S_ISREG(info.st_mode))
    why = tr("it is not a regular file");
  if (!why.isEmpty()) {
    if (fd >= 0) ::close(fd);
    state_ = run_state::running;
    // report_ is still empty here, so the progress line says that no methods ran.
    fail(tr("The comparison cannot start: \"%1\" cannot be read (%2). Choose the file again in "
            "the main window.")
             .arg(QDir::toNativeSeparators(source_), why));
    // The worker was never started and will send nothing, so the end is announced here.
    emit run_ended();
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  const std::vector<MethodIndex> methods = comparable_methods();
  report_.source = source_.toStdString();
  report_.shown_source = report_.source;
  report_.size = static_cast<std::uint64_t>(info.st_size);
  report_.methods = static_cast<int>(methods.size());
  // No more jobs than methods and at least one: 16 threads with 5 methods give 5 jobs. The inner
  // max keeps the upper bound from falling below the lower one, which std::clamp requires, when
  // there are no methods.
  report_.jobs = std::clamp(threads_, 1, std::max(1, report_.methods));
  // The password methods always run with the throwaway password: the user's own never
  // reaches a comparison.
  report_.password = compare_throwaway_password;
  report_.password_from = "fixed";
  // Must be set before the three calls below, which read it: it turns the button to Stop, disables
  // Save and keeps best() from naming a winner.
  state_ = run_state::running;
  show_rows();
  show_progress();
  apply_enabling();

  compare_thread::settings what;
  // From begin() on the descriptor belongs to the worker, which closes it when the run ends; it
  // must not be closed or used here afterwards.
  what.source_fd = fd;
  what.source_name = report_.source;
  what.threads = report_.jobs;
  what.after_encode = after_encode_;
  // May wait a moment for the previous run's thread, which can still be finishing after its end
  // was reported. It also clears the stop request left by that run.
  worker_.begin(run_, std::move(what));
}

// Only asks, and returns at once. The state stays at stopping until on_run_ended() arrives, and
// rows that were already posted are still taken meanwhile.
void compare_window::stop() {
  if (state_ != run_state::running) return;
  state_ = run_state::stopping;
  worker_.ask_to_stop();
  show_progress();
  apply_enabling();
}

// Blocks the window's thread until the worker has ended, unlike stop(). If the thread has already
// ended it does nothing, and the queued end is left to on_run_ended().
void compare_window::stop_and_wait() {
  if (!worker_.isRunning()) return;
  worker_.ask_to_stop();
  worker_.wait();
  // What the worker posted before it ended belongs to a run that is over.
  ++run_;
  // The number has just changed, so the worker's own end will be ignored and the state has to be
  // settled here. run_ended() is not emitted on this path.
  if (running())
    end_run(run_state::stopped,
            tr("Stopped after %1 of %2 methods.").arg(rows_.size()).arg(report_.methods));
}

// The window deletes itself after it is closed, so it must have been created with new, and its
// owner must not keep using the pointer. While a run is going the deletion is left to
// on_run_ended(), which sees closed_; the window's thread therefore does not wait here.
void compare_window::closeEvent(QCloseEvent* event) {
  event->accept();
  closed_ = true;
  if (running()) {
    stop();  // the window goes once the running methods have ended
    return;
  }
  deleteLater();
}

void compare_window::on_stop_or_run() {
  if (running())
    stop();
  else
    start();
}

// Takes one finished method. Rows arrive in finishing order, so the list is sorted again and the
// whole table rebuilt each time; any index or pointer into rows_ from before this call is out of
// date.
void compare_window::on_row(int run, const compare_row& row) {
  if (run != run_ || !running()) return;
  rows_.push_back(row);
  sort_rows(rows_);
  show_rows();
  show_progress();
}

// Decides how the run ended, and the order of the tests matters: an error comes first, then a full
// count, then a stop. With 12 methods, 12 rows are a finished run even if Stop was pressed, 7 rows
// after a stop are a stopped run, and 7 rows with neither error nor stop are a failure.
void compare_window::on_run_ended(int run, bool stopped, double seconds, const QString& error) {
  if (run != run_ || !running()) return;
  report_.seconds = seconds;
  const QString done_part = tr("%1 of %2 methods").arg(rows_.size()).arg(report_.methods);
  if (!error.isEmpty()) {
    fail(tr("The comparison ended unexpectedly after %1: %2").arg(done_part, error));
  } else if (static_cast<int>(rows_.size()) == report_.methods) {
    // (A Stop that came as the last method finished changes nothing: the comparison is whole.)
    end_run(run_state::finished, finished_text());
  } else if (stopped || state_ == run_state::stopping) {
    end_run(run_state::stopped, tr("Stopped after %1.").arg(done_part));
  } else {
    fail(tr("The comparison is incomplete: it ended after %1.").arg(done_part));
  }
  // Emitted after end_run(), so that receivers see the final state and message. The deletion comes
  // last and is deferred to the event loop, so the window still exists while they run.
  emit run_ended();
  if (closed_) deleteLater();
}

QString compare_window::finished_text() const {
  QString text = tr("Done in %1 s.").arg(QLocale().toString(report_.seconds, 'f', 2));
  // Asks best_row() directly instead of best(): this text is built as an argument of end_run(),
  // before the state becomes finished, and best() would still return nothing.
  if (const std::optional<std::size_t> winner = best_row(rows_))
    text +=
        u' ' + tr("The smallest output that decodes back is %1's.").arg(name_of(rows_[*winner]));
  else
    text += u' ' + tr("No method coded this file and gave it back.");
  if (const int failed = failed_rows(); failed > 0)
    text += u' ' + (failed == 1
                        ? tr("1 method FAILED the round trip; the table says why.")
                        : tr("%1 methods FAILED the round trip; the table says why.").arg(failed));
  return text;
}

int compare_window::failed_rows() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const compare_row& row) {
    return row.trip == round_trip::failed;
  }));
}

// Names a winner only for a finished run. While rows are still coming, or after a stop, a method
// without a row might have done better.
std::optional<std::size_t> compare_window::best() const {
  if (state_ != run_state::finished) return std::nullopt;
  return best_row(rows_);
}

std::string compare_window::csv() const {
  return compare_csv(report_, rows_);
}

// Also used when the worker has ended or never began; the stop request then has no effect, because
// the next begin() clears it.
void compare_window::fail(const QString& message) {
  worker_.ask_to_stop();
  end_run(run_state::failed, message);
}

// Puts the window into a final state. state_ is set first because the redrawing calls below read
// it, show_rows() through best(). The callers emit run_ended() themselves where it is wanted.
void compare_window::end_run(run_state state, const QString& message) {
  state_ = state;
  message_icon_->setVisible(state == run_state::failed);
  message_label_->setText(message);
  // A failure's words are named as such; other notes are read as they are.
  message_label_->setAccessibleName(
      state == run_state::failed ? tr("What went wrong: %1").arg(message) : QString());
  message_label_->setVisible(!message.isEmpty());
  show_rows();
  show_progress();
  apply_enabling();
}

void compare_window::show_progress() {
  // The method count is filled in only once the source has been opened, so a positive count means
  // that the size and the password in report_ are valid too.
  const bool known = report_.methods > 0;
  password_label_->setVisible(known);
  if (known) {
    source_label_->setText(tr("Source: %1 (%2 bytes)")
                               .arg(QDir::toNativeSeparators(source_),
                                    QLocale().toString(static_cast<qulonglong>(report_.size))));
    password_label_->setText(tr("Password methods use the throwaway password \"%1\".")
                                 .arg(QString::fromStdString(report_.password.value_or(""))));
  }
  const int done = static_cast<int>(rows_.size());
  // The upper end is at least 1, because a QProgressBar with the range 0 to 0 shows a moving busy
  // indicator instead of an empty bar.
  progress_->setRange(0, std::max(1, report_.methods));
  // The bar repaints itself at once when its value moves; here it waits for the window's
  // next paint, as every other control does, so that a row costs the window no frame.
  progress_->setUpdatesEnabled(false);
  progress_->setValue(known ? done : 0);
  progress_->setUpdatesEnabled(true);
  progress_label_->setText(known ? tr("%1 of %2 methods").arg(done).arg(report_.methods)
                           : state_ == run_state::idle ? QString()
                                                       : tr("No methods ran"));
  // Replaces the count set just above while the running methods come to their end.
  if (state_ == run_state::stopping) progress_label_->setText(tr("Stopping..."));
  stop_button_->setText(running() ? tr("S&top") : tr("&Run Again"));
  stop_button_->setAccessibleDescription(running() ? tr("Stops the comparison.")
                                                   : tr("Compares the methods again."));
  // Disabled while stopping: the stop has been asked for already, and a new run cannot begin
  // before the old one has ended.
  stop_button_->setEnabled(state_ != run_state::stopping);
}

// Rebuilds the table and the charts from rows_, which must already be sorted, since a table line's
// number is used as an index into rows_.
void compare_window::show_rows() {
  const compare_row* selected = selected_row();
  const MethodIndex keep = selected ? selected->method : -1;
  const std::optional<std::size_t> winner = best();
  // Rebuilding changes the selection several times, and each change would call apply_enabling() on
  // a half-filled table. The signals are held back until the rows are in place, and
  // apply_enabling() is called once by hand at the end.
  QSignalBlocker quiet(table_);
  table_->clearContents();
  table_->setRowCount(static_cast<int>(rows_.size()));
  int keep_row = -1;
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const compare_row& row = rows_[i];
    const row_figures figures = figures_of(report_, row);
    const bool is_best = winner && *winner == static_cast<std::size_t>(i);
    const bool failed = row.trip == round_trip::failed;
    const QString trip = QString::fromUtf8(round_trip_text(row.trip));
    const QString reason = QString::fromStdString(row.reason);
    const QString texts[column_count] = {
        is_best ? tr("%1 (best)").arg(name_of(row)) : name_of(row),
        row.coded_size ? QLocale().toString(static_cast<qulonglong>(*row.coded_size)) : dash(),
        number_text(figures.ratio, 4),
        figures.saving_percent ? number_text(figures.saving_percent, 2) + u'%' : dash(),
        number_text(figures.encode_mbps, 1),
        number_text(figures.decode_mbps, 1),
        failed && !reason.isEmpty() ? tr("FAILED: %1").arg(reason) : trip};
    for (int c = 0; c < column_count; ++c) {
      auto* item = new QTableWidgetItem(texts[c]);
      // Numbers are aligned to the right so that their digits line up; the method's name and the
      // round trip are text and stay on the left.
      const bool numeric = c != method_column && c != round_trip_column;
      item->setTextAlignment((numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
      if (is_best) {
        QFont bold = table_->font();
        bold.setBold(true);
        item->setFont(bold);
      }
      if (failed && c == round_trip_column) {
        item->setForeground(
            status_colour_on(status_colour::failed, table_->palette().color(QPalette::Base)));
        item->setToolTip(reason);
      }
      // The table takes ownership of the item, and clearContents() deletes it at the next rebuild.
      table_->setItem(i, c, item);
    }
    if (row.method == keep) keep_row = i;
  }
  // With no row to keep, the winner is selected, so a finished run offers its best method to the
  // Use button at once. Before the end there is no winner, and nothing is selected.
  const int select = keep_row >= 0 ? keep_row : winner ? static_cast<int>(*winner) : -1;
  if (select >= 0) table_->selectRow(select);
  // The charts get the same rows and winner as the table, so that both show the same order and
  // mark the same method.
  chart_->set_rows(report_, rows_, winner);
  quiet.unblock();
  apply_enabling();
}

// The pointer leads into rows_ and is valid only until rows_ next changes, so callers must not
// store it.
const compare_row* compare_window::selected_row() const {
  const QList<QTableWidgetItem*> items = table_->selectedItems();
  if (items.isEmpty()) return nullptr;
  const int row = items.front()->row();
  // The table can have more lines than rows_ for a moment: start() empties rows_ before
  // show_rows() clears the table, and a line selected until then would point past the end.
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[row];
}

void compare_window::apply_enabling() {
  use_button_->setEnabled(selected_row() != nullptr);
  // Saving waits for the end of the run, but a stopped or failed one can be saved too if it has
  // rows. The Use button needs only a selected row, even during a run.
  save_button_->setEnabled(!running() && !rows_.empty());
}

void compare_window::on_use() {
  const compare_row* row = selected_row();
  if (!row) return;
  const method_entry& entry = method_table()[row->method];
  // Sends the index together with the alias and the list text, so a receiver need not look them
  // up.
  emit method_chosen(row->method, QString::fromUtf8(entry.alias), QString::fromUtf8(entry.text));
}

void compare_window::on_save() {
  if (running() || rows_.empty()) return;
  const QFileInfo source(source_);
  // Proposes a name beside the source that keeps its full file name: photo.bmp gives
  // photo.bmp.compare.csv.
  const QString suggested =
      source.dir().filePath(source.fileName() + QStringLiteral(".compare.csv"));
  const QString path = choose_save_(this, suggested);
  if (path.isEmpty()) return;
  // QSaveFile writes to a temporary file and puts it in place only in commit(), so a file that
  // already has this name is kept as it was when writing fails.
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    const std::string text = csv();
    // A short write, a failed commit and a failed open all end at the warning below, which takes
    // its reason from file.errorString().
    if (file.write(text.data(), static_cast<qint64>(text.size())) ==
            static_cast<qint64>(text.size()) &&
        file.commit())
      return;
  }
  warn(tr("The table could not be saved as \"%1\": %2. Choose another folder or file name.")
           .arg(QDir::toNativeSeparators(path), file.errorString()));
}

// Goes through presenter_ instead of opening a box directly; the constructor sets it to the
// ordinary message box.
void compare_window::warn(const QString& text) {
  presenter_(this, box_kind::warning, QGuiApplication::applicationDisplayName(), text);
}
