#include "shell/compare_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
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
#include <QStandardPaths>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#ifdef __linux__
#include <signal.h>
#include <sys/prctl.h>
#endif

#include "codecs/methods.h"
#include "shell/compare_chart.h"
#include "shell/look.h"

namespace {

constexpr const char* cli_name = "zorvak-cli";
// A worker that has not ended this long after SIGTERM is killed.
constexpr int kill_after_ms = 5000;
// How long the closing program waits for a stopped worker to clean up.
constexpr int close_wait_ms = 3000;
// No line of the worker's output is anywhere near this long.
constexpr qsizetype longest_line = 1 << 20;
// The part of the worker's standard error that is kept, and the part shown in a message.
constexpr qsizetype kept_errors = 16 << 10;
constexpr qsizetype shown_errors = 600;
constexpr qsizetype shown_line = 120;

QString dash() {
  return QStringLiteral("\u2014");
}

QString number_text(const std::optional<double>& value, int decimals) {
  return value ? QLocale().toString(*value, 'f', decimals) : dash();
}

// How many rows a comparison of this build's list has: every entry with an encoder.
int methods_in_list() {
  int count = 0;
  for (const method_entry& entry : method_table())
    if (!entry.is_heading() && entry.can(job_direction::encode)) ++count;
  return count;
}

QString ask_save_path(QWidget* parent, const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, compare_window::tr("Save the Comparison"), suggested,
                                      compare_window::tr("CSV Files (*.csv);;All Files (*)"));
}

}  // namespace

compare_window::compare_window(const QString& source, QWidget* parent)
    : QWidget(parent, Qt::Window),
      source_(QFileInfo(source).absoluteFilePath()),
      program_(default_program()),
      presenter_(&qt_window_services::show_message_box),
      choose_save_(&ask_save_path) {
  create_controls();
  connect_events();
  kill_timer_.setSingleShot(true);
  kill_timer_.setInterval(kill_after_ms);
  show_progress();
  apply_enabling();
}

compare_window::~compare_window() {
  stop_and_wait();
}

QString compare_window::default_program() {
  const QString here = QCoreApplication::applicationDirPath();
  for (const QString& candidate :
       {here + u'/' + QLatin1String(cli_name), here + QLatin1String("/../cli/") + cli_name}) {
    const QFileInfo file(candidate);
    if (file.isFile() && file.isExecutable()) return QDir::cleanPath(file.absoluteFilePath());
  }
  const QString on_path = QStandardPaths::findExecutable(QLatin1String(cli_name));
  return on_path.isEmpty() ? QString::fromLatin1(cli_name) : on_path;
}

// The window's controls, top to bottom: the source and the password note, the progress line
// with Stop, what went wrong (if anything), the table over the charts, and the buttons.
void compare_window::create_controls() {
  // The main dialog's compact font fits its fixed layout; this window takes the desktop's.
  QFont font = QApplication::font();
  font.setResolveMask(QFont::AllPropertiesResolved);
  setFont(font);
  setWindowTitle(tr("%1 - Compare Methods").arg(QFileInfo(source_).fileName()));

  source_label_ = new QLabel(this);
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

  // Names for controls whose text alone does not say what they are.
  progress_->setAccessibleName(tr("Comparison progress"));
  progress_label_->setAccessibleName(tr("Methods done"));
  stop_button_->setAccessibleDescription(tr("Stops the comparison."));
  message_label_->setAccessibleName(tr("What went wrong"));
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
  table_->verticalHeader()->setDefaultSectionSize(metrics.height() + metrics.height() / 2);
  const int lines = methods_in_list();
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
  const int padding = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, table_) +
                      metrics.averageCharWidth() * 2;
  int table_width =
      2 * table_->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table_);
  for (int c = 0; c < column_count; ++c)
    table_width +=
        padding + std::max(bold_metrics.horizontalAdvance(samples[c]),
                           metrics.horizontalAdvance(table_->horizontalHeaderItem(c)->text()));
  table_->setMinimumHeight(std::min(table_height, row_height * 6));
  const int chart_height = chart_->height_for(lines) + 2 * chart_area_->frameWidth();
  chart_area_->setMinimumHeight(std::min(chart_height, row_height * 6));
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  // Everything but the splitter, as the layout would lay it out.
  const int others = layout()->sizeHint().height() - splitter_->sizeHint().height();
  QSize wanted(
      std::max(table_width, chart_->sizeHint().width()) + 2 * layout()->contentsMargins().left(),
      others + table_height + row_height + splitter_->handleWidth() + chart_height);
  if (const QScreen* where = screen()) {
    const QRect room = where->availableGeometry();
    wanted = wanted.boundedTo(QSize(room.width() * 9 / 10, room.height() * 9 / 10));
  }
  resize(wanted);
  const int splitter_room = std::max(1, wanted.height() - others - splitter_->handleWidth());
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
  connect(table_, &QTableWidget::cellDoubleClicked, this, &compare_window::on_use);
  connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this, &QWidget::close);
  connect(&kill_timer_, &QTimer::timeout, this, [this] {
    if (worker_ && worker_->state() != QProcess::NotRunning) worker_->kill();
  });
}

void compare_window::start() {
  if (running()) return;
  release_worker();
  report_ = compare_report{};
  pending_.clear();
  errors_.clear();
  lines_taken_ = 0;
  message_icon_->hide();
  message_label_->setText(
      tr("Every method codes the file and decodes it back; the main window can be used "
         "meanwhile."));
  password_label_->hide();
  state_ = run_state::running;
  show_rows();
  show_progress();
  apply_enabling();

  worker_ = new QProcess(this);
  worker_->setProgram(program_);
  worker_->setArguments(
      {QStringLiteral("compare"), QStringLiteral("--format"), QStringLiteral("jsonl"), source_});
  worker_->setStandardInputFile(QProcess::nullDevice());
  // The password methods run with the worker's throwaway password, never with one the
  // dialog's own environment may carry.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("ZORVAK_PASSWORD"));
  worker_->setProcessEnvironment(environment);
#ifdef __linux__
  // The worker ends with the program, even when the program is killed.
  worker_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
  connect(worker_, &QProcess::readyReadStandardOutput, this, &compare_window::on_output);
  connect(worker_, &QProcess::readyReadStandardError, this, &compare_window::on_error_output);
  connect(worker_, &QProcess::finished, this, &compare_window::on_finished);
  connect(worker_, &QProcess::errorOccurred, this, &compare_window::on_process_error);
  worker_->start();
}

void compare_window::stop() {
  if (state_ != run_state::running) return;
  state_ = run_state::stopping;
  terminate_worker();
  show_progress();
  apply_enabling();
}

void compare_window::terminate_worker() {
  if (!worker_ || worker_->state() == QProcess::NotRunning) return;
  worker_->terminate();
  kill_timer_.start();
}

void compare_window::stop_and_wait() {
  if (!worker_) return;
  worker_->disconnect(this);
  if (worker_->state() != QProcess::NotRunning) {
    worker_->terminate();
    if (!worker_->waitForFinished(close_wait_ms)) {
      worker_->kill();
      worker_->waitForFinished(close_wait_ms);
    }
  }
  kill_timer_.stop();
  if (running()) state_ = run_state::stopped;
}

void compare_window::release_worker() {
  if (!worker_) return;
  worker_->disconnect(this);
  worker_->deleteLater();
  worker_ = nullptr;
}

qint64 compare_window::worker_pid() const {
  return worker_ && worker_->state() != QProcess::NotRunning ? worker_->processId() : 0;
}

void compare_window::closeEvent(QCloseEvent* event) {
  event->accept();
  closed_ = true;
  if (running()) {
    stop();  // the window goes once the worker has cleaned up and ended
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

void compare_window::on_output() {
  if (!worker_) return;
  pending_ += worker_->readAllStandardOutput();
  if (state_ == run_state::failed) {
    pending_.clear();
    return;
  }
  qsizetype begin = 0;
  for (qsizetype end; (end = pending_.indexOf('\n', begin)) >= 0; begin = end + 1) {
    take_output_line(pending_.mid(begin, end - begin));
    if (state_ == run_state::failed) {
      pending_.clear();
      return;
    }
  }
  pending_.remove(0, begin);
  if (pending_.size() > longest_line)
    fail(tr("%1 printed a line of more than a megabyte, which is not part of a comparison. The "
            "comparison was stopped.")
             .arg(QFileInfo(program_).fileName()));
}

void compare_window::take_output_line(const QByteArray& line) {
  ++lines_taken_;
  const QByteArray text = line.trimmed();
  if (text.isEmpty()) return;
  const QString wrong = report_.take_line(text);
  if (!wrong.isEmpty()) {
    QString shown = QString::fromUtf8(text.left(shown_line * 4));
    if (shown.size() > shown_line) shown = shown.left(shown_line) + QStringLiteral("...");
    fail(tr("The comparison was stopped: line %1 of what %2 printed is not part of a comparison "
            "(%3): \"%4\". Zorvak and %2 may come from different versions; install them "
            "together.")
             .arg(lines_taken_)
             .arg(QFileInfo(program_).fileName(), wrong, shown));
    return;
  }
  show_rows();
  show_progress();
}

void compare_window::on_error_output() {
  if (!worker_) return;
  errors_ += worker_->readAllStandardError();
  if (errors_.size() > kept_errors) errors_ = errors_.right(kept_errors);
}

// The end of what the worker said on its standard error, for a message.
QString compare_window::worker_reason() const {
  QString text = QString::fromUtf8(errors_).trimmed();
  if (text.size() > shown_errors) text = QStringLiteral("...") + text.right(shown_errors);
  return text;
}

void compare_window::on_finished(int exit_code, QProcess::ExitStatus status) {
  kill_timer_.stop();
  on_error_output();
  on_output();
  // A last line without its line end.
  if (state_ != run_state::failed && !pending_.trimmed().isEmpty()) {
    const QByteArray last = pending_;
    pending_.clear();
    take_output_line(last);
  }
  const QString name = QFileInfo(program_).fileName();
  const QString done_part =
      tr("%1 of %2 methods").arg(report_.rows().size()).arg(report_.methods());
  const QString reason = worker_reason();
  const QString said = reason.isEmpty() ? tr("It gave no reason.") : tr("It said: %1").arg(reason);

  if (state_ == run_state::failed) {
    // The message about the malformed output stands.
  } else if (status == QProcess::NormalExit && report_.ended() &&
             (exit_code == 0 || (exit_code == 1 && report_.failed_rows() > 0))) {
    // (A Stop that came as the last method finished changes nothing: the comparison is whole.)
    QString text = tr("Done in %1 s.").arg(QLocale().toString(report_.seconds(), 'f', 2));
    const auto best =
        std::find_if(report_.rows().begin(), report_.rows().end(),
                     [&](const compare_row& row) { return row.alias == report_.best(); });
    if (!report_.best().isEmpty() && best != report_.rows().end())
      text += u' ' + tr("The smallest output that decodes back is %1's.").arg(best->name);
    else
      text += u' ' + tr("No method coded this file and gave it back.");
    if (const int failed = report_.failed_rows(); failed > 0)
      text +=
          u' ' + (failed == 1
                      ? tr("1 method FAILED the round trip; the table says why.")
                      : tr("%1 methods FAILED the round trip; the table says why.").arg(failed));
    end_run(run_state::finished, text);
  } else if (state_ == run_state::stopping) {
    end_run(run_state::stopped, report_.started() ? tr("Stopped after %1.").arg(done_part)
                                                  : tr("Stopped before the first method ran."));
  } else if (status == QProcess::CrashExit) {
    fail(tr("The comparison ended unexpectedly: %1 was ended by a signal after %2. %3")
             .arg(name, done_part, said));
  } else if (exit_code != 0) {
    fail(tr("The comparison failed: %1 ended with exit status %2. %3")
             .arg(name)
             .arg(exit_code)
             .arg(said));
  } else {
    fail(tr("The comparison is incomplete: %1 ended after %2 without saying it had finished. %3")
             .arg(name, done_part, said));
  }
  release_worker();
  emit run_ended();
  if (closed_) deleteLater();
}

void compare_window::on_process_error(QProcess::ProcessError error) {
  if (error != QProcess::FailedToStart) return;  // the others end in finished
  kill_timer_.stop();
  fail(tr("The comparison cannot start: \"%1\" could not be run (%2). Zorvak compares the "
          "methods with zorvak-cli, which is installed with it; reinstall Zorvak if it is "
          "missing.")
           .arg(QDir::toNativeSeparators(program_), worker_->errorString()));
  release_worker();
  emit run_ended();
  if (closed_) deleteLater();
}

void compare_window::fail(const QString& message) {
  // A worker still running (its output was wrong) is stopped; its end changes nothing here.
  terminate_worker();
  end_run(run_state::failed, message);
}

void compare_window::end_run(run_state state, const QString& message) {
  state_ = state;
  message_icon_->setVisible(state == run_state::failed);
  message_label_->setText(message);
  show_rows();
  show_progress();
  apply_enabling();
}

void compare_window::show_progress() {
  const bool known = report_.started();
  password_label_->setVisible(known);
  if (known) {
    source_label_->setText(
        tr("Source: %1 (%2 bytes)")
            .arg(QDir::toNativeSeparators(source_), QLocale().toString(report_.source_size())));
    // No password in the start line: the worker ran with one the user gave it.
    password_label_->setText(
        report_.password().isEmpty()
            ? tr("Password methods use the password given to the worker.")
            : tr("Password methods use the throwaway password \"%1\".").arg(report_.password()));
  }
  const int done = static_cast<int>(report_.rows().size());
  if (state_ == run_state::running && !known) {
    progress_->setRange(0, 0);  // busy until the worker says how many methods follow
    progress_label_->setText(tr("Starting..."));
  } else {
    progress_->setRange(0, std::max(1, report_.methods()));
    progress_->setValue(known ? done : 0);
    progress_label_->setText(known ? tr("%1 of %2 methods").arg(done).arg(report_.methods())
                             : state_ == run_state::idle ? QString()
                                                         : tr("No methods ran"));
  }
  if (state_ == run_state::stopping) progress_label_->setText(tr("Stopping..."));
  stop_button_->setText(running() ? tr("S&top") : tr("&Run Again"));
  stop_button_->setEnabled(state_ != run_state::stopping);
}

void compare_window::show_rows() {
  const compare_row* selected = selected_row();
  const QString keep = selected ? selected->alias : QString();
  const QString best = report_.ended() ? report_.best() : QString();
  const std::vector<compare_row>& rows = report_.rows();
  QSignalBlocker quiet(table_);
  table_->clearContents();
  table_->setRowCount(static_cast<int>(rows.size()));
  int keep_row = -1, best_row = -1;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const compare_row& row = rows[i];
    const bool is_best = !best.isEmpty() && row.alias == best;
    const QString texts[column_count] = {
        is_best ? tr("%1 (best)").arg(row.name) : row.name,
        row.coded_size ? QLocale().toString(*row.coded_size) : dash(),
        number_text(row.ratio, 4),
        row.saving_percent ? number_text(row.saving_percent, 2) + u'%' : dash(),
        number_text(row.encode_mbps, 1),
        number_text(row.decode_mbps, 1),
        row.failed() && !row.reason.isEmpty() ? tr("FAILED: %1").arg(row.reason) : row.round_trip};
    for (int c = 0; c < column_count; ++c) {
      auto* item = new QTableWidgetItem(texts[c]);
      const bool numeric = c != method_column && c != round_trip_column;
      item->setTextAlignment((numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
      if (is_best) {
        QFont bold = table_->font();
        bold.setBold(true);
        item->setFont(bold);
      }
      if (row.failed() && c == round_trip_column) {
        item->setForeground(
            status_colour_on(status_colour::failed, table_->palette().color(QPalette::Base)));
        item->setToolTip(row.reason);
      }
      table_->setItem(i, c, item);
    }
    if (row.alias == keep) keep_row = i;
    if (is_best) best_row = i;
  }
  const int select = keep_row >= 0 ? keep_row : best_row;
  if (select >= 0) table_->selectRow(select);
  chart_->set_rows(rows, best);
  quiet.unblock();
  apply_enabling();
}

const compare_row* compare_window::selected_row() const {
  const QList<QTableWidgetItem*> items = table_->selectedItems();
  if (items.isEmpty()) return nullptr;
  const int row = items.front()->row();
  if (row < 0 || row >= static_cast<int>(report_.rows().size())) return nullptr;
  return &report_.rows()[row];
}

void compare_window::apply_enabling() {
  use_button_->setEnabled(selected_row() != nullptr);
  save_button_->setEnabled(!running() && !report_.rows().empty());
}

void compare_window::on_use() {
  const compare_row* row = selected_row();
  if (!row) return;
  emit method_chosen(row->index, row->alias, row->name);
}

void compare_window::on_save() {
  if (running() || report_.rows().empty()) return;
  const QFileInfo source(source_);
  const QString suggested =
      source.dir().filePath(source.fileName() + QStringLiteral(".compare.csv"));
  const QString path = choose_save_(this, suggested);
  if (path.isEmpty()) return;
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    const QByteArray csv = report_.csv();
    if (file.write(csv) == csv.size() && file.commit()) return;
  }
  warn(tr("The table could not be saved as \"%1\": %2. Choose another folder or file name.")
           .arg(QDir::toNativeSeparators(path), file.errorString()));
}

void compare_window::warn(const QString& text) {
  presenter_(this, box_kind::warning, QGuiApplication::applicationDisplayName(), text);
}
