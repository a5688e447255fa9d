// The Compare Methods window on the offscreen platform, running real comparisons in this
// process: a small text for the table, the charts, the CSV and the choice of a method; a
// larger one for what happens while methods are still running (Stop, closing the window or the
// dialog, the dialog's own job). The comparison's after-encode hook damages one method's coded
// data where a test needs a FAILED round trip.
#include "files/compare.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>

#include "codecs/methods.h"
#include "shell/compare_chart.h"
#include "shell/compare_window.h"
#include "shell/dialog_template.h"
#include "shell/look.h"
#include "shell/zorvak_app.h"
#include "shell/zorvak_dlg.h"

namespace {

namespace id = control_id;

QString text_of(MethodIndex method) {
  return QString::fromUtf8(method_table()[method].text);
}

// Words in an order that repeats only now and then, so that every model has something to
// find and the dictionary coders take a while over a few megabytes.
QByteArray some_text(qsizetype size) {
  static const char* const words[] = {"window", "method", "coded",  "ratio", "speed",
                                      "table",  "chart",  "source", "bytes", "decode"};
  QByteArray text;
  text.reserve(size + 16);
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += words[(state >> 16) % 10];
    text += (state >> 8) % 13 == 0 ? '\n' : ' ';
  }
  text.truncate(size);
  return text;
}

// Turns the first coded byte of one method into another, so that its round trip fails.
compare_thread::after_encode_hook damage(MethodIndex victim) {
  return [victim](const method_entry& entry, int fd, std::uint64_t size) {
    if (&entry != &method_table()[victim] || size == 0) return;
    unsigned char byte = 0;
    if (::pread(fd, &byte, 1, 0) != 1) return;
    byte ^= 0x5a;
    if (::pwrite(fd, &byte, 1, 0) != 1) return;
  };
}

// A method whose decoder gives back one byte for each coded byte, so that a damaged byte is
// a difference at a known place.
MethodIndex invert_method() {
  return method_by_name("invert");
}

QString cli_path() {
  return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/../cli/zorvak-cli"));
}

}  // namespace

class compare_test : public QObject {
  Q_OBJECT

 private:
  CZorvakDlg* dialog = nullptr;
  std::unique_ptr<QTemporaryDir> dir;
  QStringList boxes;  // the dialog's and the windows' message boxes, in the order shown
  QString sample;     // a small text
  QString large;      // a few megabytes, made by the tests that need it

  QString file(const QString& name) const { return dir->filePath(name); }

  void write_file(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(bytes), bytes.size());
  }
  void make_large() {
    large = file(QStringLiteral("large.txt"));
    write_file(large, some_text(6 << 20));
  }

  void catch_boxes(compare_window* window) {
    window->set_box_presenter([this](QWidget*, box_kind, const QString&, const QString& text) {
      boxes << text;
      return true;
    });
  }

  // Opens the window from the menu over the source box's file.
  compare_window* open_from_menu() {
    dialog->compare_action()->trigger();
    const QList<compare_window*> open = dialog->compare_windows();
    if (open.isEmpty()) return nullptr;
    catch_boxes(open.back());
    return open.back();
  }

  // A window of the dialog's over source, set up before it starts.
  compare_window* open_window(const QString& source, int threads = 1,
                              compare_thread::after_encode_hook hook = {}) {
    auto* window = new compare_window(source, dialog);
    catch_boxes(window);
    window->set_threads(threads);
    window->set_after_encode(std::move(hook));
    window->show();
    window->start();
    return window;
  }

  static bool wait_for_end(compare_window* window, int timeout_ms = 120000) {
    return QTest::qWaitFor([&] { return !window->running(); }, timeout_ms);
  }

  // The report a comparison of this file has, as the command line makes it.
  static compare_report report_of(const QString& path) {
    compare_report report;
    report.source = QFileInfo(path).absoluteFilePath().toStdString();
    report.shown_source = report.source;
    report.size = static_cast<std::uint64_t>(QFileInfo(path).size());
    report.methods = static_cast<int>(comparable_methods().size());
    report.password = compare_throwaway_password;
    report.password_from = "fixed";
    return report;
  }

 private slots:
  void initTestCase() {
    // The runs are made one method at a time unless a test asks for more.
    compare_window::set_threads_of_new_windows(1);
  }

  void init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    boxes.clear();
    sample = file(QStringLiteral("sample.txt"));
    // Long enough that a method adding a byte saves less than a rounded hundredth of a percent.
    write_file(sample, QByteArray("a small text to compare every method on.\n").repeated(600));
    dialog = new CZorvakDlg;
    dialog->services().set_box_presenter(
        [this](QWidget*, box_kind, const QString&, const QString& text) {
          boxes << text;
          return true;
        });
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    dialog->set_initial_source(sample);
  }

  void cleanup() {
    delete dialog;
    dialog = nullptr;
  }

  // The menu item and the shortcut open one window per file; a source that cannot be
  // compared gives a box that says why, and no window.
  void menu_item_and_shortcut_open_the_window() {
    QAction* item = dialog->compare_action();
    QVERIFY(dialog->system_menu()->actions().contains(item));
    QCOMPARE(item->text(), QStringLiteral("Compare &Methods..."));
    QCOMPARE(item->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));
    // The About item still stands last, after a separator.
    const QList<QAction*> items = dialog->system_menu()->actions();
    QCOMPARE(items.last()->data().toInt(), about_command);
    QVERIFY(items[items.size() - 2]->isSeparator());

    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    dialog->control(id::source)->setFocus();
    QTest::keyClick(dialog->control(id::source), Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(dialog->compare_windows().size(), 1);
    compare_window* window = dialog->compare_windows().front();
    QVERIFY(window->isVisible());
    QCOMPARE(window->source(), sample);
    QCOMPARE(window->threads(), 1);
    QVERIFY(wait_for_end(window));
    QCOMPARE(window->state(), compare_window::run_state::finished);
    // The same file again: the same window, raised.
    item->trigger();
    QCOMPARE(dialog->compare_windows().size(), 1);
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));

    const QString folder = dir->path();
    const struct {
      QString source;
      const char* says;
    } refused[] = {
        {QString(), "Enter or choose a source file first"},
        {file(QStringLiteral("missing.txt")), "No such file or directory"},
        {folder, "it is not a regular file"},
    };
    for (const auto& source : refused) {
      boxes.clear();
      dialog->set_initial_source(source.source);
      item->trigger();
      QCOMPARE(boxes.size(), 1);
      QVERIFY2(boxes.front().contains(QLatin1String(source.says)), qPrintable(boxes.front()));
      if (!source.source.isEmpty()) QVERIFY(boxes.front().contains(source.source));
      QCOMPARE(dialog->compare_windows().size(), 1);
    }
  }

  // A run gives a row for every method with an encoder, each naming its own entry, sorted by
  // coded size with the best marked and selected; it shows the password note and the
  // progress, draws both charts scaled to their widest bars, and leaves the dialog as it was:
  // no box, no status text, no count of the comparison's jobs.
  void a_run_fills_the_table_and_the_charts_data() {
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("the cores") << compare_window::default_threads();
  }
  void a_run_fills_the_table_and_the_charts() {
    QFETCH(int, threads);
    const QString status_before = qobject_cast<QLabel*>(dialog->control(id::status))->text();
    const QString read_before = qobject_cast<QLabel*>(dialog->control(id::read))->text();
    compare_window* window = open_window(sample, threads);
    QVERIFY(wait_for_end(window));
    QCOMPARE(window->state(), compare_window::run_state::finished);
    QVERIFY2(window->message_label()->text().startsWith(QLatin1String("Done in")),
             qPrintable(window->message_label()->text()));
    const std::vector<MethodIndex> methods = comparable_methods();
    const int count = static_cast<int>(methods.size());
    QCOMPARE(window->progress_label()->text(), QStringLiteral("%1 of %1 methods").arg(count));
    QVERIFY(window->password_label()->isVisible());
    QCOMPARE(window->password_label()->text(),
             QStringLiteral("Password methods use the throwaway password \"compare\"."));
    QCOMPARE(window->report().size, static_cast<std::uint64_t>(QFileInfo(sample).size()));

    // Every method once, sound, in order of coded size.
    const std::vector<compare_row>& rows = window->rows();
    QCOMPARE(static_cast<int>(rows.size()), count);
    std::vector<MethodIndex> seen;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const compare_row& row = rows[r];
      seen.push_back(row.method);
      const bool decodes = method_table()[row.method].can(job_direction::decode);
      QVERIFY2(row.trip == (decodes ? round_trip::verified : round_trip::no_decoder),
               qPrintable(text_of(row.method) + QStringLiteral(": ") +
                          QString::fromStdString(row.reason)));
      QVERIFY(row.coded_size.has_value());
      if (r > 0) QVERIFY(*rows[r - 1].coded_size <= *row.coded_size);
    }
    std::sort(seen.begin(), seen.end());
    QVERIFY(seen == methods);
    QVERIFY(window->best().has_value());
    QCOMPARE(*window->best(), *best_row(rows));

    QTableWidget* table = window->table();
    QCOMPARE(table->rowCount(), count);
    QCOMPARE(table->columnCount(), 7);
    const QStringList headings{"Method",      "Coded Size",  "Ratio",     "Saving",
                               "Encode MB/s", "Decode MB/s", "Round Trip"};
    for (int c = 0; c < 7; ++c) QCOMPARE(table->horizontalHeaderItem(c)->text(), headings[c]);
    const std::size_t best = *window->best();
    int near_zero = 0;
    for (int r = 0; r < count; ++r) {
      const compare_row& row = rows[r];
      const bool is_best = static_cast<std::size_t>(r) == best;
      const QString name =
          is_best ? QStringLiteral("%1 (best)").arg(text_of(row.method)) : text_of(row.method);
      QCOMPARE(table->item(r, compare_window::method_column)->text(), name);
      QCOMPARE(table->item(r, compare_window::method_column)->font().bold(), is_best);
      QCOMPARE(table->item(r, compare_window::size_column)->text(),
               QLocale().toString(static_cast<qulonglong>(*row.coded_size)));
      const row_figures figures = figures_of(window->report(), row);
      QCOMPARE(table->item(r, compare_window::ratio_column)->text(),
               QLocale().toString(*figures.ratio, 'f', 4));
      QCOMPARE(table->item(r, compare_window::round_trip_column)->text(),
               QString::fromUtf8(round_trip_text(row.trip)));
      // A saving that rounds to nothing is shown as none, with no sign.
      const QString saving = table->item(r, compare_window::saving_column)->text();
      if (std::abs(*figures.saving_percent) < 0.005) {
        QCOMPARE(saving, QLocale().toString(0.0, 'f', 2) + u'%');
        near_zero += *figures.saving_percent != 0;
      }
      if (row.trip == round_trip::no_decoder)
        QCOMPARE(table->item(r, compare_window::decode_column)->text(), QStringLiteral("\u2014"));
    }
    QVERIFY(near_zero > 0);
    QCOMPARE(table->selectedItems().front()->row(), static_cast<int>(best));
    QVERIFY(window->use_button()->isEnabled());
    QVERIFY(window->save_button()->isEnabled());
    QCOMPARE(window->stop_button()->text(), QStringLiteral("&Run Again"));

    // Bars in proportion, the widest filling its room, and nothing drawn past the edge, at
    // the window's font and at twice its size (a scale of 2).
    compare_chart* chart = window->chart();
    std::uint64_t largest = 0;
    for (const compare_row& row : rows) largest = std::max(largest, *row.coded_size);
    for (const double scale : {1.0, 2.0}) {
      QFont font = window->font();
      font.setPointSizeF(font.pointSizeF() * scale);
      chart->setFont(font);
      chart->resize(chart->minimumSizeHint());
      const compare_chart::layout shape = chart->measure();
      const QFontMetrics metrics(font);
      int widest_size = 0, widest_speed = 0;
      for (int r = 0; r < count; ++r) {
        widest_size = std::max(widest_size, chart->size_bar_length(r));
        widest_speed = std::max(widest_speed, chart->speed_bar_length(r));
        QVERIFY(metrics.horizontalAdvance(text_of(rows[r].method)) <= shape.label_width);
        QVERIFY(metrics.horizontalAdvance(QLocale().toString(
                    static_cast<qulonglong>(*rows[r].coded_size))) <= shape.size_value_width);
      }
      QCOMPARE(widest_size, shape.size_bars.width());
      QCOMPARE(widest_speed, shape.speed_bars.width());
      QVERIFY(shape.size_bars.right() + shape.gap + shape.size_value_width <
              shape.speed_bars.left());
      QVERIFY(shape.speed_bars.right() + shape.gap + shape.speed_value_width <= chart->width());
      QVERIFY(shape.top + count * shape.line_height <= chart->height());
      QVERIFY(std::abs(chart->size_bar_length(0) - static_cast<double>(*rows[0].coded_size) /
                                                       static_cast<double>(largest) *
                                                       shape.size_bars.width()) <= 1.0);
    }

    // The comparison's jobs showed nothing in the dialog.
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));
    QCOMPARE(qobject_cast<QLabel*>(dialog->control(id::status))->text(), status_before);
    QCOMPARE(qobject_cast<QLabel*>(dialog->control(id::read))->text(), read_before);
  }

  // Stop ends a run in progress: the methods that finished stay, the window says so, and Run
  // Again starts afresh. Meanwhile the dialog answers its keys and the window its timers.
  void stop_ends_a_run_and_keeps_its_rows_data() {
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("the cores") << compare_window::default_threads();
  }
  void stop_ends_a_run_and_keeps_its_rows() {
    QFETCH(int, threads);
    make_large();
    compare_window* window = open_window(large, threads);
    QVERIFY(window->running());
    QVERIFY(!window->save_button()->isEnabled());
    QCOMPARE(window->stop_button()->text(), QStringLiteral("S&top"));
    // A timer of this thread keeps firing while methods run: its events are never held up
    // behind the comparison.
    int ticks_while_running = 0;
    QTimer probe;
    connect(&probe, &QTimer::timeout, [&] { ticks_while_running += window->running(); });
    probe.start(5);
    QTRY_VERIFY_WITH_TIMEOUT(!window->rows().empty(), 60000);
    QVERIFY(window->running());
    QVERIFY(ticks_while_running > 0);
    dialog->control(id::dest)->setFocus();
    QTest::keyClicks(dialog->control(id::dest), QStringLiteral("out.bin"));
    QCOMPARE(qobject_cast<QLineEdit*>(dialog->control(id::dest))->text(),
             QStringLiteral("out.bin"));

    QTest::mouseClick(window->stop_button(), Qt::LeftButton);
    QVERIFY(window->state() == compare_window::run_state::stopping ||
            !window->running());  // a method may have finished the run just then
    QVERIFY(wait_for_end(window));
    probe.stop();
    const int total = static_cast<int>(comparable_methods().size());
    const int kept = static_cast<int>(window->rows().size());
    QVERIFY(kept < total);
    QCOMPARE(window->state(), compare_window::run_state::stopped);
    QCOMPARE(window->message_label()->text(),
             QStringLiteral("Stopped after %1 of %2 methods.").arg(kept).arg(total));
    QCOMPARE(window->table()->rowCount(), kept);
    QCOMPARE(window->stop_button()->text(), QStringLiteral("&Run Again"));
    QVERIFY(window->save_button()->isEnabled());

    // Run Again: the last rows go, new ones come.
    QTest::mouseClick(window->stop_button(), Qt::LeftButton);
    QVERIFY(window->running());
    QCOMPARE(window->table()->rowCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window->rows().empty(), 60000);
    window->stop();
    QVERIFY(wait_for_end(window));
    QCOMPARE(window->state(), compare_window::run_state::stopped);
    QVERIFY(boxes.isEmpty());
  }

  // Closing the window during a run stops it, and the window goes once its methods have
  // ended; closing the dialog does the same for every window it has open.
  void closing_during_a_run_stops_it() {
    make_large();
    QPointer<compare_window> window = open_window(large);
    QTRY_VERIFY_WITH_TIMEOUT(!window->rows().empty(), 60000);
    window->close();
    QVERIFY(!window.isNull());  // until its methods have ended
    QVERIFY(dialog->compare_windows().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 30000);

    // The dialog's windows, opened from its menu.
    dialog->set_initial_source(large);
    QPointer<compare_window> second = open_from_menu();
    QVERIFY(second);
    QTRY_VERIFY_WITH_TIMEOUT(!second->rows().empty(), 60000);
    QVERIFY(second->running());
    dialog->reject();
    QVERIFY(!second.isNull());
    QVERIFY(!second->running());
    QCOMPARE(second->state(), compare_window::run_state::stopped);
    delete dialog;  // and its windows with it
    dialog = nullptr;
    QVERIFY(second.isNull());
    QVERIFY(boxes.isEmpty());
  }

  // The dialog's own job runs while a comparison does: neither waits for the other, and the
  // dialog's output is the command line's.
  void the_dialog_encodes_during_a_comparison() {
    make_large();
    compare_window* window = open_window(large);
    QTRY_VERIFY_WITH_TIMEOUT(!window->rows().empty(), 60000);
    QVERIFY(window->running());

    const MethodIndex lzss = method_by_name("lzss");
    auto* list = qobject_cast<QComboBox*>(dialog->control(id::method));
    list->setCurrentIndex(lzss);
    emit list->activated(lzss);
    const QString out = file(QStringLiteral("sample.lzs"));
    qobject_cast<QLineEdit*>(dialog->control(id::source))->setText(sample);
    qobject_cast<QLineEdit*>(dialog->control(id::dest))->setText(out);
    QVERIFY(dialog->control(id::encode)->isEnabled());
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog->control(id::encode)), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return !dialog->job_in_progress() && dialog->services().threads_running() == 0; },
        60000));
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));
    QCOMPARE(qobject_cast<QLabel*>(dialog->control(id::status))->text(), QStringLiteral("Idle"));
    QVERIFY(window->running());

    const QString expected = file(QStringLiteral("expected.lzs"));
    QProcess cli;
    cli.start(cli_path(), {QStringLiteral("encode"), QStringLiteral("-q"), QStringLiteral("-m"),
                           QStringLiteral("lzss"), QStringLiteral("-o"), expected, sample});
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    QFile a(out), b(expected);
    QVERIFY(a.open(QIODevice::ReadOnly));
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());

    // The dialog's Stop ends its own job, not the comparison's.
    const std::size_t rows_before = window->rows().size();
    qobject_cast<QLineEdit*>(dialog->control(id::source))->setText(large);
    qobject_cast<QLineEdit*>(dialog->control(id::dest))->setText(file(QStringLiteral("large.lzs")));
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog->control(id::encode)), Qt::LeftButton);
    QVERIFY(dialog->job_in_progress());
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog->control(id::encode)), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor(
        [&] { return !dialog->job_in_progress() && dialog->services().threads_running() == 0; },
        60000));
    QCOMPARE(qobject_cast<QLabel*>(dialog->control(id::status))->text(),
             QStringLiteral("Stopped; no output"));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("large.lzs"))));
    QVERIFY(window->running());
    QTRY_VERIFY_WITH_TIMEOUT(window->rows().size() > rows_before + 1, 60000);
    for (const compare_row& row : window->rows())
      QVERIFY2(row.trip != round_trip::failed, row.reason.c_str());

    window->stop();
    QVERIFY(wait_for_end(window));
    QCOMPARE(window->state(), compare_window::run_state::stopped);
  }

  // "Use This Method" selects the row's entry of the method list; a chosen method this list
  // lacks changes nothing and says so.
  void use_this_method_selects_the_list_entry() {
    compare_window* window = open_from_menu();
    QVERIFY(window);
    QVERIFY(wait_for_end(window));
    auto* list = qobject_cast<QComboBox*>(dialog->control(id::method));
    QTableWidget* table = window->table();
    for (int r = 0; r < table->rowCount(); ++r) {
      table->selectRow(r);
      QTest::mouseClick(window->use_button(), Qt::LeftButton);
      const compare_row& row = window->rows()[r];
      QCOMPARE(list->currentIndex(), row.method);
      QCOMPARE(list->currentText(), text_of(row.method));
      // The list's own rules follow: the password box only for the password ciphers.
      QCOMPARE(dialog->control(id::password)->isEnabled(),
               method_table()[row.method].needs_password());
    }
    QVERIFY(boxes.isEmpty());
    list->setCurrentIndex(1);
    emit window->method_chosen(0, QStringLiteral("zeta"), QStringLiteral("Zeta"));
    QCOMPARE(list->currentIndex(), 1);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.front().contains(QLatin1String("\"Zeta\" is not in this Zorvak's method list")),
             qPrintable(boxes.front()));
  }

  // A FAILED row says why in words, its mark and every bar stand out from the table's and
  // the charts' background by at least 4.5:1 on a light and on a dark palette; the table,
  // the charts and the progress have names, and the charts say in words what they draw.
  void failed_rows_are_readable_and_named_data() {
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("text");
    QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("dark") << QColor(0x2a, 0x2a, 0x2a) << QColor(0xe8, 0xe8, 0xe8);
    QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
  }
  void failed_rows_are_readable_and_named() {
    QFETCH(QColor, base);
    QFETCH(QColor, text);
    const QPalette before = QApplication::palette();
    QPalette palette = before;
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Window, base);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::WindowText, text);
    QApplication::setPalette(palette);
    const MethodIndex victim = invert_method();
    compare_window* window = open_window(sample, 1, damage(victim));
    QVERIFY(wait_for_end(window));
    QCOMPARE(window->state(), compare_window::run_state::finished);
    QVERIFY2(window->message_label()->text().contains(
                 QLatin1String("1 method FAILED the round trip; the table says why.")),
             qPrintable(window->message_label()->text()));

    QTableWidget* table = window->table();
    const QColor background = table->palette().color(QPalette::Base);
    QCOMPARE(background, base);
    int failed = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
      QTableWidgetItem* trip = table->item(r, compare_window::round_trip_column);
      if (!trip->text().startsWith(QLatin1String("FAILED"))) continue;
      ++failed;
      QCOMPARE(window->rows()[r].method, victim);
      QCOMPARE(trip->text(),
               QStringLiteral("FAILED: decoded output differs from the source at byte offset 0"));
      QCOMPARE(trip->toolTip(),
               QStringLiteral("decoded output differs from the source at byte offset 0"));
      const double contrast = contrast_ratio(trip->foreground().color(), background);
      QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
      QCOMPARE(table->item(r, compare_window::decode_column)->text(), QStringLiteral("\u2014"));
    }
    QCOMPARE(failed, 1);
    for (status_colour kind : {status_colour::failed, status_colour::best, status_colour::plain})
      QVERIFY(contrast_ratio(status_colour_on(kind, background), background) >= 4.5);

    auto name_of = [](QWidget* widget) {
      return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    QCOMPARE(name_of(table), QStringLiteral("Methods compared"));
    QCOMPARE(name_of(window->chart()), QStringLiteral("Charts of coded size and encode speed"));
    QVERIFY(
        !QAccessible::queryAccessibleInterface(table)->text(QAccessible::Description).isEmpty());
    const QString said =
        QAccessible::queryAccessibleInterface(window->chart())->text(QAccessible::Description);
    for (const MethodIndex method : comparable_methods())
      QVERIFY2(said.contains(text_of(method) + u':'), qPrintable(said));
    QVERIFY(said.contains(text_of(victim) + QStringLiteral(": ")));
    QVERIFY(said.contains(QLatin1String("(round trip FAILED)")));
    QVERIFY(said.contains(QLatin1String("(best)")));
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
      QVERIFY2(!name_of(widget).isEmpty(), widget->metaObject()->className());
    }
    window->close();
    QApplication::setPalette(before);
  }

  // A source that is gone or is no longer a file when the run starts: a message in the
  // window, no rows; Run Again once it is back compares it.
  void a_source_that_cannot_be_read_gives_a_message() {
    const QString gone = file(QStringLiteral("gone.txt"));
    write_file(gone, "soon gone");
    const struct {
      const char* what;
      std::function<void()> spoil;
      const char* says;
    } cases[] = {
        {"removed", [&] { QFile::remove(gone); }, "cannot be read (No such file or directory)"},
        {"a folder now",
         [&] {
           QFile::remove(gone);
           QDir().mkdir(gone);
         },
         "cannot be read (it is not a regular file)"},
    };
    for (const auto& run : cases) {
      QFile::remove(gone);
      QDir().rmdir(gone);
      write_file(gone, "soon gone");
      auto* window = new compare_window(gone, dialog);
      catch_boxes(window);
      window->show();
      run.spoil();
      window->start();
      QVERIFY2(wait_for_end(window), run.what);
      QVERIFY2(window->state() == compare_window::run_state::failed, run.what);
      const QString message = window->message_label()->text();
      QVERIFY2(message.startsWith(QStringLiteral("The comparison cannot start: \"%1\"").arg(gone)),
               qPrintable(message));
      QVERIFY2(message.contains(QLatin1String(run.says)), qPrintable(message));
      QCOMPARE(window->table()->rowCount(), 0);
      QVERIFY(!window->save_button()->isEnabled());
      QCOMPARE(window->stop_button()->text(), QStringLiteral("&Run Again"));
      QDir().rmdir(gone);
      write_file(gone, "back again");
      QTest::mouseClick(window->stop_button(), Qt::LeftButton);
      QVERIFY(wait_for_end(window));
      QCOMPARE(window->state(), compare_window::run_state::finished);
      QCOMPARE(window->table()->rowCount(), static_cast<int>(comparable_methods().size()));
      window->close();
    }
    QVERIFY(boxes.isEmpty());
  }

  // Save... writes the command line's own CSV of the rows, by the same writer; a save that
  // fails says so and leaves nothing behind.
  void save_writes_the_command_lines_csv() {
    compare_window* window = open_window(sample, 1, damage(invert_method()));
    QVERIFY(wait_for_end(window));
    QCOMPARE(window->state(), compare_window::run_state::finished);

    const QString target = file(QStringLiteral("table.csv"));
    QString suggested;
    window->set_save_chooser([&](QWidget*, const QString& offered) {
      suggested = offered;
      return target;
    });
    QTest::mouseClick(window->save_button(), Qt::LeftButton);
    QCOMPARE(suggested, sample + QStringLiteral(".compare.csv"));
    QVERIFY(boxes.isEmpty());
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    const std::string expected = compare_csv(report_of(sample), window->rows());
    QCOMPARE(bytes, QByteArray::fromStdString(expected));
    QVERIFY(bytes.contains(",FAILED,decoded output differs from the source at byte offset 0\n"));

    // The command line's CSV of the same file: the same lines but for the speeds.
    QProcess cli;
    cli.start(cli_path(), {QStringLiteral("compare"), QStringLiteral("--format"),
                           QStringLiteral("csv"), QStringLiteral("-j1"), sample});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    auto without_speeds = [](const QByteArray& csv) {
      QList<QByteArray> lines = csv.split('\n');
      for (QByteArray& line : lines) {
        QList<QByteArray> fields = line.split(',');
        if (fields.size() > 6) fields[5] = fields[6] = "";
        line = fields.join(',');
      }
      return lines;
    };
    QList<QByteArray> ours = without_speeds(bytes);
    const QList<QByteArray> theirs = without_speeds(cli.readAllStandardOutput());
    QCOMPARE(ours.size(), theirs.size());
    QCOMPARE(ours.front(), theirs.front());
    for (qsizetype i = 1; i < ours.size(); ++i) {
      if (ours[i].startsWith(text_of(invert_method()).toUtf8() + ',')) continue;  // damaged here
      QVERIFY2(theirs.contains(ours[i]), ours[i].constData());
    }

    window->set_save_chooser(
        [&](QWidget*, const QString&) { return file(QStringLiteral("no-folder/table.csv")); });
    QTest::mouseClick(window->save_button(), Qt::LeftButton);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.front().startsWith(QStringLiteral("The table could not be saved as \"%1\"")
                                          .arg(file(QStringLiteral("no-folder/table.csv")))),
             qPrintable(boxes.front()));
    QVERIFY(!QFileInfo::exists(file(QStringLiteral("no-folder"))));
  }
};

int main(int argc, char** argv) {
  CZorvakApp app(argc, argv);
  compare_test test;
  return QTest::qExec(&test, argc, argv);
}

#include "compare_test.moc"
