// The Compare Methods window, opened from the real dialog on the offscreen platform. Its
// worker is a small shell script that prints what `zorvak-cli compare --format jsonl` prints
// (a start line, one row per method in finishing order, an end line), so that every way a
// run can go is at hand: a full run, a run stopped half-way, a worker that fails or prints
// something else. One test runs the real zorvak-cli of the build tree once it can compare.
#include <signal.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <memory>

#include "codecs/methods.h"
#include "shell/compare_chart.h"
#include "shell/compare_report.h"
#include "shell/compare_window.h"
#include "shell/dialog_template.h"
#include "shell/look.h"
#include "shell/password_box.h"
#include "shell/zorvak_app.h"
#include "shell/zorvak_dlg.h"

namespace {

namespace id = control_id;

// A row as the command prints it, for every entry of the list that has an encoder: sizes that
// differ from one method to the next and are not in list order, Nibble-Byte without decoder.
struct fake_row {
  int index;
  QString name, alias;
  qint64 coded_size;
  double encode_mbps;
  bool decodes;
};

std::vector<fake_row> fake_rows() {
  std::vector<fake_row> rows;
  for (int i = 0; i < method_count(); ++i) {
    const method_entry& entry = method_table()[i];
    if (entry.is_heading() || !entry.can(job_direction::encode)) continue;
    rows.push_back({i, QString::fromUtf8(entry.text), QString::fromUtf8(entry.alias),
                    500 + (i * 7919) % 1000, 10 + i * 3.5, entry.can(job_direction::decode)});
  }
  return rows;
}

QByteArray start_line(int methods) {
  return QStringLiteral(R"({"event":"start","source":"/x/sample.txt","size":2000,"methods":%1,)"
                        R"("password":"compare"})")
      .arg(methods)
      .toUtf8();
}

QByteArray row_line(const fake_row& row, const QString& round_trip = {},
                    const QString& reason = {}) {
  const QString trip = !round_trip.isEmpty() ? round_trip
                       : row.decodes         ? QStringLiteral("verified")
                                             : QStringLiteral("no decoder");
  const double ratio = row.coded_size / 2000.0;
  return QStringLiteral(R"({"event":"row","index":%1,"name":"%2","alias":"%3","coded_size":%4,)"
                        R"("ratio":%5,"saving_percent":%6,"encode_mbps":%7,"decode_mbps":%8,)"
                        R"("round_trip":"%9","reason":"%10"})")
      .arg(row.index)
      .arg(row.name, row.alias)
      .arg(row.coded_size)
      .arg(ratio)
      .arg((1 - ratio) * 100)
      .arg(row.encode_mbps)
      .arg(row.decodes ? QString::number(row.encode_mbps * 2) : QStringLiteral("null"), trip,
           reason)
      .toUtf8();
}

QByteArray end_line(const QString& best) {
  return QStringLiteral(R"({"event":"end","best":"%1","seconds":0.25})").arg(best).toUtf8();
}

// The smallest verified or undecodable row's alias.
QString best_of(const std::vector<fake_row>& rows) {
  const fake_row* best = &rows.front();
  for (const fake_row& row : rows)
    if (row.coded_size < best->coded_size) best = &row;
  return best->alias;
}

// Shell lines that print these lines, each on its own line.
QByteArray print(const QList<QByteArray>& lines) {
  QByteArray out;
  for (const QByteArray& line : lines) out += "printf '%s\\n' '" + line + "'\n";
  return out;
}

// A whole run: the rows in an order that is neither the list's nor the sizes'.
QList<QByteArray> full_run(const std::vector<fake_row>& rows) {
  QList<QByteArray> lines{start_line(static_cast<int>(rows.size()))};
  for (std::size_t i = 0; i < rows.size(); ++i) lines << row_line(rows[(i * 5) % rows.size()]);
  lines << end_line(best_of(rows));
  return lines;
}

bool process_gone(qint64 pid) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

class compare_test : public QObject {
  Q_OBJECT

 private:
  CZorvakDlg* dialog = nullptr;
  std::unique_ptr<QTemporaryDir> dir;
  QStringList boxes;  // the dialog's and the window's message boxes, in the order shown
  QString sample;

  QString file(const QString& name) const { return dir->filePath(name); }

  // A stand-in for zorvak-cli: it notes its arguments and runs body.
  QString script(const QByteArray& body) {
    static int count = 0;
    const QString path = file(QStringLiteral("stand-in-%1.sh").arg(++count));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + file(QStringLiteral("arguments")).toUtf8() +
              "'\n" + body);
    out.close();
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
  }

  // Opens the window from the menu over the source box's file, with this worker.
  compare_window* open_window(const QString& program) {
    dialog->set_compare_program(program);
    dialog->compare_action()->trigger();
    const QList<compare_window*> open = dialog->compare_windows();
    if (open.isEmpty()) return nullptr;
    compare_window* window = open.back();
    window->set_box_presenter([this](QWidget*, box_kind, const QString&, const QString& text) {
      boxes << text;
      return true;
    });
    return window;
  }

  static bool wait_for_end(compare_window* window, int timeout_ms = 20000) {
    return QTest::qWaitFor([&] { return !window->running(); }, timeout_ms);
  }

  // A window that has run the full fake comparison.
  compare_window* finished_window(const std::vector<fake_row>& rows) {
    compare_window* window = open_window(script(print(full_run(rows))));
    if (!window || !wait_for_end(window)) return nullptr;
    return window;
  }

 private slots:
  void init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    boxes.clear();
    sample = file(QStringLiteral("sample.txt"));
    QFile out(sample);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QByteArray("a small text to compare every method on.\n").repeated(48));
    out.close();
    dialog = new CZorvakDlg;
    set_main_window(&dialog->services());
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
    set_main_window(nullptr);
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

    dialog->set_compare_program(script(print(full_run(fake_rows()))));
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    dialog->control(id::source)->setFocus();
    QTest::keyClick(dialog->control(id::source), Qt::Key_M, Qt::ControlModifier);
    QCOMPARE(dialog->compare_windows().size(), 1);
    compare_window* window = dialog->compare_windows().front();
    QVERIFY(window->isVisible());
    QVERIFY(wait_for_end(window));
    QCOMPARE(window->state(), compare_window::run_state::finished);
    QFile arguments(file(QStringLiteral("arguments")));
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    QCOMPARE(arguments.readAll(),
             QStringLiteral("compare\n--format\njsonl\n%1\n").arg(sample).toUtf8());
    // The same file again: the same window, raised.
    item->trigger();
    QCOMPARE(dialog->compare_windows().size(), 1);
    QVERIFY(boxes.isEmpty());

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

  // A run fills the table by coded size with the best marked and selected, shows the
  // password note and the progress, and draws both charts scaled to their widest bars.
  void a_run_fills_the_table_and_the_charts() {
    const std::vector<fake_row> rows = fake_rows();
    compare_window* window = finished_window(rows);
    QVERIFY(window);
    QCOMPARE(window->state(), compare_window::run_state::finished);
    QVERIFY2(window->message_label()->text().startsWith(QLatin1String("Done in")),
             qPrintable(window->message_label()->text()));
    QCOMPARE(window->progress_label()->text(), QStringLiteral("%1 of %1 methods").arg(rows.size()));
    QVERIFY(window->password_label()->isVisible());
    QCOMPARE(window->password_label()->text(),
             QStringLiteral("Password methods use the throwaway password \"compare\"."));

    QTableWidget* table = window->table();
    QCOMPARE(table->rowCount(), static_cast<int>(rows.size()));
    QCOMPARE(table->columnCount(), 7);
    const QStringList headings{"Method",      "Coded Size",  "Ratio",     "Saving",
                               "Encode MB/s", "Decode MB/s", "Round Trip"};
    for (int c = 0; c < 7; ++c) QCOMPARE(table->horizontalHeaderItem(c)->text(), headings[c]);
    std::vector<fake_row> sorted = rows;
    std::sort(sorted.begin(), sorted.end(),
              [](const fake_row& a, const fake_row& b) { return a.coded_size < b.coded_size; });
    for (int r = 0; r < table->rowCount(); ++r) {
      const fake_row& row = sorted[r];
      const QString name = r == 0 ? QStringLiteral("%1 (best)").arg(row.name) : row.name;
      QCOMPARE(table->item(r, compare_window::method_column)->text(), name);
      QCOMPARE(table->item(r, compare_window::method_column)->font().bold(), r == 0);
      QCOMPARE(table->item(r, compare_window::size_column)->text(),
               QLocale().toString(row.coded_size));
      QCOMPARE(table->item(r, compare_window::round_trip_column)->text(),
               row.decodes ? QStringLiteral("verified") : QStringLiteral("no decoder"));
      QCOMPARE(
          table->item(r, compare_window::decode_column)->text(),
          row.decodes ? QLocale().toString(row.encode_mbps * 2, 'f', 1) : QStringLiteral("\u2014"));
    }
    QCOMPARE(table->selectedItems().front()->row(), 0);
    QVERIFY(window->use_button()->isEnabled());
    QVERIFY(window->save_button()->isEnabled());
    QCOMPARE(window->stop_button()->text(), QStringLiteral("&Run Again"));

    // Bars in proportion, the widest filling its room, and nothing drawn past the edge, at
    // the window's font and at twice its size (a scale of 2).
    compare_chart* chart = window->chart();
    for (const double scale : {1.0, 2.0}) {
      QFont font = window->font();
      font.setPointSizeF(font.pointSizeF() * scale);
      chart->setFont(font);
      chart->resize(chart->minimumSizeHint());
      const compare_chart::layout shape = chart->measure();
      const QFontMetrics metrics(font);
      int widest_size = 0, widest_speed = 0;
      for (int r = 0; r < static_cast<int>(sorted.size()); ++r) {
        widest_size = std::max(widest_size, chart->size_bar_length(r));
        widest_speed = std::max(widest_speed, chart->speed_bar_length(r));
        QVERIFY(metrics.horizontalAdvance(sorted[r].name) <= shape.label_width);
        QVERIFY(metrics.horizontalAdvance(QLocale().toString(sorted[r].coded_size)) <=
                shape.size_value_width);
      }
      QCOMPARE(widest_size, shape.size_bars.width());
      QCOMPARE(widest_speed, shape.speed_bars.width());
      QVERIFY(shape.size_bars.right() + shape.gap + shape.size_value_width <
              shape.speed_bars.left());
      QVERIFY(shape.speed_bars.right() + shape.gap + shape.speed_value_width <= chart->width());
      QVERIFY(shape.top + static_cast<int>(sorted.size()) * shape.line_height <= chart->height());
      const int last = static_cast<int>(sorted.size()) - 1;
      QVERIFY(std::abs(chart->size_bar_length(0) - static_cast<double>(sorted[0].coded_size) /
                                                       sorted[last].coded_size *
                                                       shape.size_bars.width()) <= 1.0);
    }
  }

  // Stop ends a run in progress with SIGTERM (the worker can clean up), and the window says
  // so; closing the window and closing the dialog end the worker in the same way.
  void stop_and_closing_end_a_running_worker() {
    const std::vector<fake_row> rows = fake_rows();
    const QString got = file(QStringLiteral("got-term"));
    const QByteArray body =
        print({start_line(static_cast<int>(rows.size())), row_line(rows[0]), row_line(rows[1])}) +
        "sleep 30 & child=$!\n"
        "trap 'kill $child; echo TERM >> \"" +
        got.toUtf8() +
        "\"; exit 143' TERM\n"
        "wait $child\n";
    compare_window* window = open_window(script(body));
    QVERIFY(window);
    QTRY_COMPARE(window->progress_label()->text(),
                 QStringLiteral("2 of %1 methods").arg(rows.size()));
    QVERIFY(window->running());
    QCOMPARE(window->table()->rowCount(), 2);
    QVERIFY(!window->save_button()->isEnabled());
    // The dialog answers meanwhile.
    dialog->control(id::dest)->setFocus();
    QTest::keyClicks(dialog->control(id::dest), QStringLiteral("out.bin"));
    QCOMPARE(qobject_cast<QLineEdit*>(dialog->control(id::dest))->text(),
             QStringLiteral("out.bin"));

    const qint64 pid = window->worker_pid();
    QVERIFY(pid > 0);
    QCOMPARE(window->stop_button()->text(), QStringLiteral("S&top"));
    QTest::mouseClick(window->stop_button(), Qt::LeftButton);
    QVERIFY(wait_for_end(window, 10000));
    QCOMPARE(window->state(), compare_window::run_state::stopped);
    QCOMPARE(window->message_label()->text(),
             QStringLiteral("Stopped after 2 of %1 methods.").arg(rows.size()));
    QVERIFY(process_gone(pid));
    QFile note(got);
    QVERIFY(note.open(QIODevice::ReadOnly));
    QCOMPARE(note.readAll(), QByteArray("TERM\n"));
    note.close();
    QCOMPARE(window->table()->rowCount(), 2);  // what came before the Stop stays
    QVERIFY(window->save_button()->isEnabled());

    // Run Again, then close the window: the worker is stopped the same way and the window
    // goes once it has ended.
    QTest::mouseClick(window->stop_button(), Qt::LeftButton);
    QTRY_VERIFY(window->worker_pid() > 0);
    QTRY_COMPARE(window->table()->rowCount(), 2);
    const qint64 second = window->worker_pid();
    QPointer<compare_window> closing(window);
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(closing.isNull(), 10000);
    QVERIFY(process_gone(second));
    QVERIFY(note.open(QIODevice::ReadOnly));
    QCOMPARE(note.readAll(), QByteArray("TERM\nTERM\n"));
    note.close();
    QVERIFY(dialog->compare_windows().isEmpty());

    // Closing the dialog during a run.
    window = open_window(script(body));
    QVERIFY(window);
    QTRY_VERIFY(window->worker_pid() > 0);
    QTRY_COMPARE(window->table()->rowCount(), 2);
    const qint64 third = window->worker_pid();
    dialog->reject();
    QVERIFY(process_gone(third));
    QVERIFY(note.open(QIODevice::ReadOnly));
    QCOMPARE(note.readAll(), QByteArray("TERM\nTERM\nTERM\n"));
  }

  // "Use This Method" selects the row's entry of the method list, whose index counts the
  // heading lines; a worker that numbers its list otherwise is matched by alias, and one
  // whose method this list lacks changes nothing and says so.
  void use_this_method_selects_the_list_entry() {
    const std::vector<fake_row> rows = fake_rows();
    compare_window* window = finished_window(rows);
    QVERIFY(window);
    auto* list = qobject_cast<QComboBox*>(dialog->control(id::method));
    QTableWidget* table = window->table();
    for (int r = 0; r < table->rowCount(); ++r) {
      table->selectRow(r);
      QTest::mouseClick(window->use_button(), Qt::LeftButton);
      const compare_row& row = window->report().rows()[r];
      QCOMPARE(list->currentIndex(), row.index);
      QCOMPARE(list->currentText(), row.name);
      // The list's own rules follow: the password box only for the password ciphers.
      QCOMPARE(dialog->control(id::password)->isEnabled(),
               method_table()[row.index].needs_password());
    }
    QVERIFY(boxes.isEmpty());

    // Indexes counted without the headings (LZSS as 5, not 6), and an alias the list lacks.
    const fake_row lzss{5, QStringLiteral("LZSS"), QStringLiteral("lzss"), 900, 50, true};
    const fake_row stranger{0, QStringLiteral("Zeta"), QStringLiteral("zeta"), 800, 50, true};
    window->close();
    QTRY_VERIFY(dialog->compare_windows().isEmpty());
    compare_window* other = open_window(script(print(
        {start_line(2), row_line(lzss), row_line(stranger), end_line(QStringLiteral("zeta"))})));
    QVERIFY(other);
    QVERIFY(wait_for_end(other));
    QCOMPARE(other->state(), compare_window::run_state::finished);
    list->setCurrentIndex(1);
    other->table()->selectRow(1);  // LZSS, the larger
    QTest::mouseClick(other->use_button(), Qt::LeftButton);
    QCOMPARE(list->currentText(), QStringLiteral("LZSS"));
    QVERIFY(boxes.isEmpty());
    other->table()->selectRow(0);
    QTest::mouseClick(other->use_button(), Qt::LeftButton);
    QCOMPARE(list->currentText(), QStringLiteral("LZSS"));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.front().contains(QLatin1String("\"Zeta\" is not in this Zorvak's method list")),
             qPrintable(boxes.front()));
  }

  // A worker that fails, dies or prints something else: a message in the window, the rows
  // it gave before kept; a FAILED row is a result, not a failure of the run.
  // A FAILED row's mark and every bar stand out from the table's and the charts' background
  // by at least 4.5:1 on a light and on a dark palette; the table, the charts and the
  // progress have names, and the charts say in words what they draw.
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
    const std::vector<fake_row> rows = fake_rows();
    QList<QByteArray> lines{start_line(static_cast<int>(rows.size()))};
    for (std::size_t i = 0; i < rows.size(); ++i)
      lines << (i == 1 ? row_line(rows[i], QStringLiteral("FAILED"), QStringLiteral("differs"))
                       : row_line(rows[i]));
    lines << end_line(rows[0].alias);
    compare_window* window = open_window(script(print(lines)));
    QVERIFY(window);
    QVERIFY(wait_for_end(window));

    QTableWidget* table = window->table();
    const QColor background = table->palette().color(QPalette::Base);
    QCOMPARE(background, base);
    int failed = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
      QTableWidgetItem* trip = table->item(r, compare_window::round_trip_column);
      if (!trip->text().startsWith(QLatin1String("FAILED"))) continue;
      ++failed;
      const double contrast = contrast_ratio(trip->foreground().color(), background);
      QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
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
    for (const fake_row& row : rows) QVERIFY2(said.contains(row.name + u':'), qPrintable(said));
    QVERIFY(said.contains(QLatin1String("(round trip FAILED)")));
    QVERIFY(said.contains(QLatin1String("(best)")));
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
      QVERIFY2(!name_of(widget).isEmpty(), widget->metaObject()->className());
    }
    window->close();
    QApplication::setPalette(before);
  }

  void failed_and_malformed_workers_give_a_message() {
    const std::vector<fake_row> rows = fake_rows();
    const QByteArray start = start_line(static_cast<int>(rows.size()));
    const QByteArray one = row_line(rows[0]);
    const struct {
      const char* what;
      QByteArray body;
      const char* says;
    } cases[] = {
        {"not JSON", print({start, one, "progress 50%"}),
         "line 3 of what stand-in-2.sh printed is not part of a comparison (it is not JSON"},
        {"a row first", print({one}), "(the first line is not the start line)"},
        {"a wrong round trip", print({start, row_line(rows[1], QStringLiteral("maybe"))}),
         "\"round_trip\" is \"maybe\""},
        {"a text for a number",
         print({start, QByteArray(one).replace("\"coded_size\":", "\"coded_size\":\"x\",\"y\":")}),
         "\"coded_size\" is neither a number nor null"},
        {"too many rows", print({start_line(1), one, row_line(rows[1])}),
         "more rows than the 1 the start line announced"},
        {"an error exit",
         print({start}) + "echo 'zorvak-cli: cannot read x: Permission denied' >&2\nexit 1\n",
         "ended with exit status 1. It said: zorvak-cli: cannot read x: Permission denied"},
        {"killed", print({start, one}) + "kill -KILL $$\n", "was ended by a signal after 1 of"},
        {"no end line", print({start, one}),
         "ended after 1 of 17 methods without saying it had finished"},
    };
    for (const auto& run : cases) {
      boxes.clear();
      compare_window* window = open_window(script(run.body));
      QVERIFY2(window, run.what);
      QVERIFY2(wait_for_end(window), run.what);
      QVERIFY2(window->state() == compare_window::run_state::failed, run.what);
      const QString message = window->message_label()->text();
      QString expected = QString::fromUtf8(run.says);
      expected.replace(QStringLiteral("stand-in-2.sh"), QFileInfo(window->program()).fileName());
      expected.replace(QStringLiteral("17"), QString::number(rows.size()));
      QVERIFY2(message.contains(expected),
               qPrintable(QString::fromUtf8(run.what) + ": " + message));
      QVERIFY(boxes.isEmpty());
      window->close();
      QTRY_VERIFY(dialog->compare_windows().isEmpty());
    }

    // A program that cannot run at all.
    compare_window* window = open_window(file(QStringLiteral("no-such-program")));
    QVERIFY(window);
    QVERIFY(wait_for_end(window));
    QCOMPARE(window->state(), compare_window::run_state::failed);
    QVERIFY2(
        window->message_label()->text().startsWith(QLatin1String("The comparison cannot start")),
        qPrintable(window->message_label()->text()));
    window->close();
    QTRY_VERIFY(dialog->compare_windows().isEmpty());

    // A FAILED round trip: exit status 1, yet a finished comparison with the reason shown.
    QList<QByteArray> lines{start};
    for (std::size_t i = 0; i < rows.size(); ++i)
      lines << (i == 2 ? row_line(rows[i], QStringLiteral("FAILED"),
                                  QStringLiteral("decoded output differs at byte 17"))
                       : row_line(rows[i]));
    lines << end_line(best_of(rows));
    window = open_window(script(print(lines) + "exit 1\n"));
    QVERIFY(window);
    QVERIFY(wait_for_end(window));
    QCOMPARE(window->state(), compare_window::run_state::finished);
    QVERIFY(
        window->message_label()->text().contains(QLatin1String("1 method FAILED the round trip")));
    QTableWidget* table = window->table();
    bool shown = false;
    for (int r = 0; r < table->rowCount(); ++r)
      shown = shown || table->item(r, compare_window::round_trip_column)->text() ==
                           QStringLiteral("FAILED: decoded output differs at byte 17");
    QVERIFY(shown);
  }

  // Save... writes the table as the command's csv, sorted by coded size; a save that fails
  // says so and leaves nothing behind.
  void save_writes_the_table_as_csv() {
    std::vector<fake_row> rows = fake_rows();
    QList<QByteArray> lines{start_line(static_cast<int>(rows.size()))};
    for (std::size_t i = 0; i < rows.size(); ++i)
      lines << (i == 0 ? row_line(rows[i], QStringLiteral("FAILED"),
                                  QStringLiteral("cannot write, \\\"disk\\\" full"))
                       : row_line(rows[i]));
    lines << end_line(best_of(rows));
    compare_window* window = open_window(script(print(lines) + "exit 1\n"));
    QVERIFY(window);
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
    const QList<QByteArray> csv = saved.readAll().split('\n');
    QCOMPARE(csv.front(), QByteArray("method,alias,coded_size,ratio,saving_percent,encode_mbps,"
                                     "decode_mbps,round_trip,reason"));
    QCOMPARE(csv.size(), static_cast<qsizetype>(rows.size() + 2));  // and the last line end
    QVERIFY(csv.back().isEmpty());
    std::sort(rows.begin(), rows.end(),
              [](const fake_row& a, const fake_row& b) { return a.coded_size < b.coded_size; });
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const fake_row& row = rows[i];
      const QByteArray expected_start = row.name.toUtf8() + ',' + row.alias.toUtf8() + ',' +
                                        QByteArray::number(row.coded_size) + ',';
      QVERIFY2(csv[i + 1].startsWith(expected_start), csv[i + 1].constData());
      if (row.index == fake_rows()[0].index)
        QVERIFY2(csv[i + 1].endsWith(",FAILED,\"cannot write, \"\"disk\"\" full\""),
                 csv[i + 1].constData());
      else if (!row.decodes)
        QVERIFY2(csv[i + 1].endsWith(",,no decoder,"), csv[i + 1].constData());
      else
        QVERIFY2(csv[i + 1].endsWith(",verified,"), csv[i + 1].constData());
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

  // The real zorvak-cli of the build tree, once it has its compare command: every method
  // runs on a small text, every row names its own entry of the list, and the best one can
  // be chosen.
  void the_real_command_line_fills_the_window() {
    const QString cli =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../cli/zorvak-cli");
    QProcess probe;
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.start(cli, {QStringLiteral("compare"), QStringLiteral("--help")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
      QSKIP("the build tree's zorvak-cli has no compare command yet");

    // A password in the dialog's environment stays out of the comparison.
    qputenv("ZORVAK_PASSWORD", "secret of the user");
    compare_window* window = open_window(QDir::cleanPath(cli));
    qunsetenv("ZORVAK_PASSWORD");
    QVERIFY(window);
    QVERIFY(wait_for_end(window, 60000));
    QCOMPARE(window->password_label()->text(),
             QStringLiteral("Password methods use the throwaway password \"compare\"."));
    QVERIFY2(window->state() == compare_window::run_state::finished,
             qPrintable(window->message_label()->text()));
    const compare_report& report = window->report();
    QCOMPARE(QFileInfo(report.source()).canonicalFilePath(), QFileInfo(sample).canonicalFilePath());
    QCOMPARE(report.source_size(), QFileInfo(sample).size());
    QCOMPARE(static_cast<int>(report.rows().size()), static_cast<int>(fake_rows().size()));
    for (const compare_row& row : report.rows()) {
      const method_entry* entry = find_method(row.index);
      QVERIFY(entry);
      QCOMPARE(row.name, QString::fromUtf8(entry->text));
      QCOMPARE(row.alias, QString::fromUtf8(entry->alias));
      QCOMPARE(row.round_trip, entry->can(job_direction::decode) ? QStringLiteral("verified")
                                                                 : QStringLiteral("no decoder"));
    }
    QVERIFY(!report.best().isEmpty());
    QTest::mouseClick(window->use_button(), Qt::LeftButton);  // the best row is selected
    QCOMPARE(qobject_cast<QComboBox*>(dialog->control(id::method))->currentIndex(),
             method_by_name(report.best().toStdString()));
  }
};

int main(int argc, char** argv) {
  CZorvakApp app(argc, argv);
  compare_test test;
  return QTest::qExec(&test, argc, argv);
}

#include "compare_test.moc"
