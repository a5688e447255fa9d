// The Identify Method window on the offscreen platform, running real identifications in this
// process: a file coded with LZHUF under a name that tells nothing is found to be LZHUF and
// "Use This Method" selects it, random bytes give the "no method" text, and a source that
// cannot be identified is refused by the dialog before anything runs.
#include "files/identify.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "codecs/methods.h"
#include "shell/dialog_template.h"
#include "shell/identify_window.h"
#include "shell/zorvak_app.h"
#include "shell/zorvak_dlg.h"

namespace {

namespace id = control_id;

QByteArray some_text(qsizetype size) {
  static const char* const words[] = {"which", "method", "made",   "this",  "file",
                                      "old",   "disk",   "header", "bytes", "decode"};
  QByteArray text;
  std::uint32_t state = 4242;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += words[(state >> 16) % 10];
    text += (state >> 8) % 11 == 0 ? '\n' : ' ';
  }
  text.truncate(size);
  return text;
}

// The bytes coded with the method, through the coding engine.
QByteArray coded(MethodIndex method, const QByteArray& plain) {
  QByteArray out;
  const auto* data = reinterpret_cast<const std::uint8_t*>(plain.constData());
  run_bounds bounds;
  bounds.output_limit = 1u << 26;
  const bounded_run run = run_method_bounded(
      method, job_direction::encode, {data, static_cast<std::size_t>(plain.size())}, {}, bounds,
      [&](std::span<const std::uint8_t> block) {
        out.append(reinterpret_cast<const char*>(block.data()),
                   static_cast<qsizetype>(block.size()));
        return true;
      });
  return run.how == bounded_run::end::done ? out : QByteArray();
}

}  // namespace

class identify_test : public QObject {
  Q_OBJECT

 private:
  CZorvakDlg* dialog = nullptr;
  std::unique_ptr<QTemporaryDir> dir;
  QStringList boxes;

  QString file(const QString& name) const { return dir->filePath(name); }
  void write_file(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(bytes), bytes.size());
  }
  QComboBox* list() const { return qobject_cast<QComboBox*>(dialog->control(id::method)); }

  // Runs Identify Method from the menu over source and waits for its window's result.
  identify_window* identify(const QString& source) {
    dialog->set_initial_source(source);
    dialog->identify_action()->trigger();
    const QList<identify_window*> open = dialog->identify_windows();
    if (open.isEmpty()) return nullptr;
    identify_window* window = open.back();
    if (!QTest::qWaitFor([&] { return !window->running(); }, 120000)) return nullptr;
    return window;
  }

 private slots:
  void init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    boxes.clear();
    dialog = new CZorvakDlg;
    dialog->services().set_box_presenter(
        [this](QWidget*, box_kind, const QString&, const QString& text) {
          boxes << text;
          return true;
        });
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
  }

  void cleanup() {
    delete dialog;
    dialog = nullptr;
  }

  // The entry stands beside Compare Methods with a shortcut of its own; an LZHUF file named
  // so that nothing gives the method away is found to be LZHUF, first, with its evidence, and
  // Use This Method selects it and leaves Decode with the focus. While a job runs the choice
  // is refused in words.
  void an_lzhuf_file_is_identified_and_chosen() {
    QAction* item = dialog->identify_action();
    const QList<QAction*> items = dialog->system_menu()->actions();
    const qsizetype at = items.indexOf(item);
    QVERIFY(at > 0);
    QCOMPARE(items[at - 1], dialog->compare_action());
    QCOMPARE(item->text(), QStringLiteral("I&dentify Method..."));
    QCOMPARE(item->shortcut(), QKeySequence(QStringLiteral("Ctrl+I")));

    const MethodIndex lzhuf = method_by_name("lzhuf");
    const QByteArray bytes = coded(lzhuf, some_text(40000));
    QVERIFY(!bytes.isEmpty());
    const QString mystery = file(QStringLiteral("mystery.bin"));
    write_file(mystery, bytes);
    list()->setCurrentIndex(method_by_name("lzss"));

    // The shortcut opens the window as the menu entry does.
    dialog->set_initial_source(mystery);
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog->control(id::source), Qt::Key_I, Qt::ControlModifier);
    QCOMPARE(dialog->identify_windows().size(), 1);
    identify_window* window = dialog->identify_windows().front();
    QVERIFY(window->running());
    QVERIFY(!window->use_button()->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return !window->running(); }, 120000));
    QCOMPARE(window->state(), identify_window::run_state::finished);
    QVERIFY(!window->rows().empty());
    QCOMPARE(window->rows().front().method, lzhuf);
    QCOMPARE(window->message_label()->text(), QStringLiteral("LZHUF most likely made this file."));
    QTableWidget* table = window->table();
    QCOMPARE(table->item(0, identify_window::method_column)->text(), QStringLiteral("LZHUF"));
    QCOMPARE(table->item(0, identify_window::score_column)->text(),
             QString::number(window->rows().front().score));
    const QString evidence = table->item(0, identify_window::evidence_column)->text();
    QVERIFY2(evidence.contains(QLatin1String("re-encodes to the same bytes")),
             qPrintable(evidence));
    QVERIFY2(evidence.contains(QLatin1String("text")), qPrintable(evidence));
    for (int r = 1; r < table->rowCount(); ++r)
      QVERIFY(window->rows()[r].score <= window->rows()[0].score);
    // The same file again raises the same window.
    item->trigger();
    QCOMPARE(dialog->identify_windows().size(), 1);

    qobject_cast<QLineEdit*>(dialog->control(id::dest))->setText(file(QStringLiteral("out.txt")));
    QVERIFY(window->use_button()->isEnabled());
    QTest::mouseClick(window->use_button(), Qt::LeftButton);
    QCOMPARE(list()->currentIndex(), lzhuf);
    QCOMPARE(list()->currentText(), QStringLiteral("LZHUF"));
    QCOMPARE(dialog->focusWidget(), dialog->control(id::decode));
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));

    // A job of the dialog's own: the list keeps its method, and a box says why.
    const QString large = file(QStringLiteral("large.txt"));
    write_file(large, some_text(8 << 20));
    list()->setCurrentIndex(method_by_name("lzari"));
    emit list()->activated(list()->currentIndex());
    qobject_cast<QLineEdit*>(dialog->control(id::source))->setText(large);
    qobject_cast<QLineEdit*>(dialog->control(id::dest))->setText(file(QStringLiteral("large.lza")));
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog->control(id::encode)), Qt::LeftButton);
    QVERIFY(dialog->job_in_progress());
    QTest::mouseClick(window->use_button(), Qt::LeftButton);
    QCOMPARE(list()->currentIndex(), method_by_name("lzari"));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.front().startsWith(QLatin1String("A job is running with the method shown. "
                                                    "Choose \"LZHUF\" once it has ended")),
             qPrintable(boxes.front()));
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog->control(id::encode)), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !dialog->job_in_progress(); }, 60000));
    window->close();
  }

  // Random bytes, and a file of another format, are no method's output.
  void random_bytes_give_no_method() {
    QByteArray noise(200000, '\0');
    QRandomGenerator generator(7);
    for (char& byte : noise) byte = static_cast<char>(generator.bounded(256));
    const QString path = file(QStringLiteral("noise.bin"));
    write_file(path, noise);
    identify_window* window = identify(path);
    QVERIFY(window);
    QCOMPARE(window->state(), identify_window::run_state::finished);
    QCOMPARE(window->message_label()->text(),
             QStringLiteral("No method decodes this file cleanly."));
    QCOMPARE(window->table()->rowCount(), 0);
    QVERIFY(window->table()->isHidden());
    QVERIFY(!window->use_button()->isEnabled());
    // The password ciphers were not tried, and the window says how to have them tried.
    QVERIFY2(window->note_label()->text().contains(QLatin1String("They need a password")),
             qPrintable(window->note_label()->text()));
    QVERIFY(boxes.isEmpty());
  }

  // An empty, missing or folder source is refused in a box that names it; no window opens.
  void a_source_that_cannot_be_identified_is_refused() {
    const struct {
      QString source;
      const char* says;
    } refused[] = {
        {QString(),
         "Identify Method tries every decoder on the file in the Source File box. "
         "Enter or choose a source file first."},
        {file(QStringLiteral("missing.bin")), "cannot be identified: No such file or directory."},
        {dir->path(), "cannot be identified: it is not a regular file."},
    };
    for (const auto& source : refused) {
      boxes.clear();
      dialog->set_initial_source(source.source);
      dialog->identify_action()->trigger();
      QCOMPARE(boxes.size(), 1);
      QVERIFY2(boxes.front().contains(QLatin1String(source.says)), qPrintable(boxes.front()));
      if (!source.source.isEmpty())
        QVERIFY2(
            boxes.front().startsWith(
                QStringLiteral("The method of \"%1\" cannot be identified").arg(source.source)),
            qPrintable(boxes.front()));
      QVERIFY(dialog->identify_windows().isEmpty());
    }
  }
};

int main(int argc, char** argv) {
  CZorvakApp app(argc, argv);
  identify_test test;
  return QTest::qExec(&test, argc, argv);
}

#include "identify_test.moc"
