// The dialog as a desktop user meets it: keys that reach what they name while a job runs,
// what assistive technology is told about every control, the help window's keys and margin,
// a legible font in which every caption fits (at 1x and 2x), --help and --version without a
// display, and the trace file that only --trace asks for and that never replaces a file.
#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "codecs/methods.h"
#include "codecs/statistical/huffman.h"
#include "frame/strings.h"
#include "shell/about_dlg.h"
#include "shell/dialog_template.h"
#include "shell/look.h"
#include "shell/password_box.h"
#include "shell/shell_strings.h"
#include "shell/zorvak_app.h"
#include "shell/zorvak_dlg.h"
#include "testing/memory_hooks.h"

namespace {

namespace id = control_id;

std::string read_all(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Alt+letter a caption answers to, in lower case, or none.
QChar mnemonic_of(const QString& caption) {
  const QKeySequence keys = QKeySequence::mnemonic(caption);
  if (keys.isEmpty()) return {};
  return QChar(keys[0].key()).toLower();
}

QAccessibleInterface* accessible(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget);
}

// The dialog's controls (its own children that are not windows).
QList<QWidget*> controls_of(QWidget* dialog) {
  QList<QWidget*> out;
  for (QObject* child : dialog->children())
    if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) out << widget;
  return out;
}

QString caption_of(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
  return {};
}

// A process of the dialog's program, in an environment without any display.
QProcess* without_display(QObject* parent) {
  auto* process = new QProcess(parent);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  process->setProcessEnvironment(env);
  return process;
}

}  // namespace

class desktop_test : public QObject {
  Q_OBJECT

 private:
  CZorvakDlg* dialog = nullptr;
  std::unique_ptr<QTemporaryDir> dir;

  template <class T = QWidget>
  T* widget(int control) const {
    return qobject_cast<T*>(dialog->control(control));
  }

 private slots:
  void init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    dialog = new CZorvakDlg;
    dialog->services().set_box_presenter(
        [](QWidget*, box_kind, const QString&, const QString&) { return true; });
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
  }

  void cleanup() {
    QTRY_COMPARE_WITH_TIMEOUT(dialog->services().threads_running(), 0, 60000);
    delete dialog;
    dialog = nullptr;
  }

  // While a job runs, its button reads Stop: no two visible captions share a key, but the
  // pairs the template itself has (Decode and Coding), so Alt+O reaches Stop.
  void captions_during_a_job_have_keys_of_their_own_data() {
    QTest::addColumn<int>("button");
    QTest::newRow("encode") << int(id::encode);
    QTest::newRow("decode") << int(id::decode);
  }
  void captions_during_a_job_have_keys_of_their_own() {
    QFETCH(int, button);
    std::map<QChar, int> in_template;
    for (const control_template& item : main_dialog_template().controls)
      if (QChar key = mnemonic_of(QString::fromUtf8(item.caption)); !key.isNull())
        ++in_template[key];

    const QString stop = QString::fromStdString(shell_string_table(shell_string::stop_caption));
    QCOMPARE(QString(stop).remove(u'&'), QStringLiteral("Stop"));
    std::map<QChar, QStringList> during_job;
    for (QWidget* control : controls_of(dialog)) {
      const QString caption = control == dialog->control(button) ? stop : caption_of(control);
      if (QChar key = mnemonic_of(caption); !key.isNull()) during_job[key] << caption;
    }
    for (const auto& [key, captions] : during_job) {
      const int allowed = in_template.count(key) ? std::max(1, in_template[key]) : 1;
      QVERIFY2(captions.size() <= allowed, qPrintable(captions.join(QStringLiteral(", "))));
    }
    const QChar stop_key = mnemonic_of(stop);
    QVERIFY(during_job[stop_key].size() == 1);
    QVERIFY(!in_template.count(stop_key));
  }

  // Every control has a name, the controls with an ID their tooltip as description; the
  // three "..." buttons are told apart; the captions of the values name them.
  void controls_are_named_and_described() {
    QSet<QString> names;
    for (QWidget* control : controls_of(dialog)) {
      QAccessibleInterface* face = accessible(control);
      QVERIFY(face);
      const QString name = face->text(QAccessible::Name);
      QVERIFY2(!name.isEmpty(), qPrintable(control->objectName()));
      QVERIFY2(name != QStringLiteral("..."), qPrintable(control->objectName()));
      if (control->focusPolicy() & Qt::TabFocus) {
        QVERIFY2(!names.contains(name), qPrintable(name));
        names << name;
      }
    }
    // The tooltip's text, except for Close, whose tooltip ("... saving any changes") says
    // less than what it does.
    for (int control : tooltip_controls())
      if (control != id::ok)
        QCOMPARE(accessible(dialog->control(control))->text(QAccessible::Description),
                 QString::fromStdString(string_table(control)));
    QCOMPARE(accessible(widget(id::ok))->text(QAccessible::Description),
             QStringLiteral("Closes Zorvak; a running job is stopped first if you agree."));
    // The method list is named by what it is, not by the method it shows.
    QCOMPARE(accessible(widget(id::method))->text(QAccessible::Name), QStringLiteral("Method"));
    QCOMPARE(accessible(widget(id::method))->text(QAccessible::Value), QStringLiteral("LZSS"));
    QCOMPARE(accessible(widget(id::browse_source))->text(QAccessible::Name),
             QStringLiteral("Browse for the source file"));
    QCOMPARE(accessible(widget(id::source))->text(QAccessible::Name),
             QStringLiteral("Source file"));

    const struct {
      int value;
      const char* caption;
    } values[] = {{id::status, "Status:"},
                  {id::read, "Read:"},
                  {id::written, "Written:"},
                  {id::ratio, "Ratio:"}};
    for (const auto& entry : values) {
      const auto labels = accessible(dialog->control(entry.value))->relations(QAccessible::Label);
      QCOMPARE(labels.size(), 1);
      QCOMPARE(labels.front().first->text(QAccessible::Name), QString::fromUtf8(entry.caption));
      // The value is named by its caption and what it shows ("Read: 0").
      QCOMPARE(accessible(dialog->control(entry.value))->text(QAccessible::Name),
               QString::fromUtf8(entry.caption) + u' ' + widget<QLabel>(entry.value)->text());
    }
  }

  // The password box is a password field: its value is masks, never the text typed.
  void password_box_is_a_password_field() {
    auto* list = widget<QComboBox>(id::method);
    list->setCurrentIndex(method_by_name("XOR"));
    dialog->on_method_changed();
    auto* box = widget<password_box>(id::password);
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("secret"));
    QCOMPARE(box->bytes(), std::string("secret"));
    QAccessibleInterface* face = accessible(box);
    QCOMPARE(face->role(), QAccessible::EditableText);
    QVERIFY(face->state().passwordEdit);
    QVERIFY(face->state().editable);
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Password"));
    const QString value = face->text(QAccessible::Value);
    QCOMPARE(value, QString(6, box->mask()));
    QVERIFY(!value.contains(QLatin1String("secret")));
  }

  // The password file dialog and every control in it have names; the folder and type
  // lists have captions that say what they are.
  void password_file_dialog_is_named() {
    auto* list = widget<QComboBox>(id::method);
    list->setCurrentIndex(method_by_name("XOR"));
    dialog->on_method_changed();
    QStringList unnamed;
    QString dialog_name, look_in, file_type;
    bool seen = false;
    QTimer::singleShot(0, this, [&] {
      QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
      auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      seen = true;
      dialog_name = accessible(chooser)->text(QAccessible::Name);
      for (QWidget* part : chooser->findChildren<QWidget*>()) {
        if (!part->isVisible() || !(part->focusPolicy() & Qt::TabFocus)) continue;
        if (accessible(part)->text(QAccessible::Name).isEmpty()) unnamed << part->objectName();
      }
      // A drop-down list is named by its value on this desktop; its caption labels it.
      auto caption = [&](const char* object) {
        const auto labels = accessible(chooser->findChild<QWidget*>(QString::fromLatin1(object)))
                                ->relations(QAccessible::Label);
        return labels.isEmpty() ? QString() : labels.front().first->text(QAccessible::Name);
      };
      look_in = caption("lookInCombo");
      file_type = caption("fileTypeCombo");
      chooser->reject();
    });
    dialog->on_password_file();
    QVERIFY(seen);
    QCOMPARE(dialog_name, QStringLiteral("Password file"));
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u' ')));
    QVERIFY2(look_in.startsWith(QLatin1String("Look in")), qPrintable(look_in));
    QVERIFY(file_type.startsWith(QLatin1String("Files of type")));
  }

  // Escape and Ctrl+W close the help window; its text keeps clear of the edges.
  void help_window_keys_and_margin_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
    QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
  }
  void help_window_keys_and_margin() {
    QFETCH(QKeySequence, keys);
    dialog->on_help();
    QPointer<QTextBrowser> help = CZorvakApp::instance()->help_window();
    QVERIFY(help);
    QVERIFY(QTest::qWaitForWindowExposed(help));
    help->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(help));
    const QTextBlock first = help->document()->begin();
    const QRectF where = help->document()->documentLayout()->blockBoundingRect(first);
    QVERIFY2(where.left() >= 12, qPrintable(QString::number(where.left())));
    QVERIFY(where.top() >= 12);
    QTest::keySequence(help, keys);
    QTRY_VERIFY(!help || !help->isVisible());
    QVERIFY(dialog->isVisible());
  }

  // The font is one every installation has, no text is under 8 points, and every caption
  // fits its rectangle.
  void font_is_legible_and_captions_fit() {
    const QFont font = dialog_font();
    QVERIFY2(QFontInfo(font).family().startsWith(QLatin1String("DejaVu Sans")),
             qPrintable(QFontInfo(font).family()));
    QVERIFY(QFontInfo(font).pointSizeF() >= 8.0);
    QVERIFY(captions_fit_in(font));
    CAboutDlg about(dialog);
    for (QWidget* form : {static_cast<QWidget*>(dialog), static_cast<QWidget*>(&about)}) {
      for (QWidget* control : controls_of(form)) {
        QVERIFY(QFontInfo(control->font()).pointSizeF() >= 8.0);
        const QString caption = caption_of(control);
        if (caption.isEmpty()) continue;
        const QSize text = control->fontMetrics().size(Qt::TextShowMnemonic, caption);
        QVERIFY2(text.width() <= control->width(), qPrintable(caption));
        QVERIFY2(text.height() <= control->height(), qPrintable(caption));
      }
    }
    // The texts the status line shows are whole: at full width or narrowed, never cut.
    auto* status = widget<QLabel>(id::status);
    for (const std::string& text :
         {string_table(string_id::encoding), string_table(string_id::decoding),
          string_table(string_id::position_reset), string_table(string_id::idle),
          shell_string_table(shell_string::stopped_status)}) {
      status->setText(QString::fromStdString(text));
      QVERIFY(!status->grab().isNull());
      const int needed = status->fontMetrics().horizontalAdvance(status->text());
      QVERIFY2(needed * 0.85 <= status->contentsRect().width(), text.c_str());
    }
  }

  // The same at other scales, each in a process of its own (the scale is read at start):
  // twice, and one and a half, where a one-pixel line at a box's edge falls between pixels.
  void at_other_scales_data() {
    QTest::addColumn<QString>("factor");
    QTest::addColumn<QString>("function");
    QTest::newRow("captions at 2x") << "2"
                                    << "font_is_legible_and_captions_fit";
    QTest::newRow("captions at 1.5x") << "1.5"
                                      << "font_is_legible_and_captions_fit";
    QTest::newRow("password box frame at 1.5x") << "1.5"
                                                << "password_box_frame_is_whole";
    QTest::newRow("password box frame at 2x") << "2"
                                              << "password_box_frame_is_whole";
  }
  void at_other_scales() {
    QFETCH(QString, factor);
    QFETCH(QString, function);
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) QSKIP("already scaled");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), factor);
    run.setProcessEnvironment(env);
    run.start(QCoreApplication::applicationFilePath(), {function});
    QVERIFY(run.waitForFinished(60000));
    QVERIFY2(run.exitCode() == 0, run.readAllStandardOutput().constData());
  }

  // The disabled password box shows its frame on the left, at the top and at the bottom: a
  // pixel of each edge is clearly darker than the dialog around it.
  void password_box_frame_is_whole() {
    const QImage shot = dialog->grab().toImage();
    const double ratio = shot.devicePixelRatio();
    const QRect box = widget(id::password)->geometry();
    const int background = qGray(dialog->palette().color(QPalette::Window).rgb());
    auto darkest = [&](QPoint from, QPoint step, int count) {
      int least = 255;
      for (int i = 0; i < count; ++i) {
        const QPoint at = from + step * i;
        if (shot.rect().contains(at)) least = std::min(least, qGray(shot.pixel(at)));
      }
      return least;
    };
    const int left = static_cast<int>(std::floor(box.left() * ratio));
    const int top = static_cast<int>(std::floor(box.top() * ratio));
    const int bottom = static_cast<int>(std::ceil((box.bottom() + 1) * ratio)) - 1;
    const int middle_y = static_cast<int>(box.center().y() * ratio);
    const int middle_x = static_cast<int>(box.center().x() * ratio);
    const int reach = static_cast<int>(std::ceil(ratio)) + 1;
    QVERIFY2(darkest({left, middle_y}, {1, 0}, reach) < background - 40, "left edge");
    QVERIFY2(darkest({middle_x, top}, {0, 1}, reach) < background - 40, "top edge");
    QVERIFY2(darkest({middle_x, bottom}, {0, -1}, reach) < background - 40, "bottom edge");
  }

  // --help and --version answer with no display at all; other arguments still need one.
  void help_and_version_need_no_display_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("begins");
    QTest::newRow("--help") << QStringList{"--help"} << "Usage: zorvak [FILE]";
    QTest::newRow("-h") << QStringList{"-h"} << "Usage: zorvak [FILE]";
    QTest::newRow("--version") << QStringList{"--version"} << "zorvak ";
    QTest::newRow("after a Qt option") << QStringList{"-platform", "xcb", "--version"} << "zorvak ";
  }
  void help_and_version_need_no_display() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, begins);
    QProcess* run = without_display(this);
    run->start(QStringLiteral(ZORVAK_DIALOG_PATH), arguments);
    QVERIFY(run->waitForFinished(10000));
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->exitCode(), 0);
    const QString out = QString::fromUtf8(run->readAllStandardOutput());
    QVERIFY2(out.startsWith(begins), qPrintable(out));
    QVERIFY(run->readAllStandardError().isEmpty());
  }

  // --trace never replaces a file, nor writes through a link; an argument it lacks is named.
  void trace_file_must_be_new_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("existing file") << "file"
                                   << "already exists";
    QTest::newRow("link to a file") << "link"
                                    << "already exists";
    QTest::newRow("missing directory") << "missing"
                                       << "No such file or directory";
    QTest::newRow("no name") << "none"
                             << "--trace needs a file name";
  }
  void trace_file_must_be_new() {
    QFETCH(QString, kind);
    QFETCH(QString, says);
    const QString kept = dir->filePath(QStringLiteral("kept.txt"));
    { std::ofstream(kept.toStdString()) << "precious\n"; }
    QString trace = dir->filePath(QStringLiteral("trace.txt"));
    if (kind == QLatin1String("file")) trace = kept;
    if (kind == QLatin1String("link")) QVERIFY(QFile::link(kept, trace));
    if (kind == QLatin1String("missing")) trace = dir->filePath(QStringLiteral("no/trace.txt"));
    QStringList arguments{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                          QStringLiteral("--trace")};
    if (kind != QLatin1String("none")) arguments << trace;
    QProcess run;
    run.start(QStringLiteral(ZORVAK_DIALOG_PATH), arguments);
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitCode(), 1);
    const QString said = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(said.contains(says), qPrintable(said));
    QCOMPARE(read_all(kept), std::string("precious\n"));
  }

  // Trace lines go only where set_trace_file sends them: into a new file.
  void trace_lines_go_to_the_trace_file() {
    const QString trace = dir->filePath(QStringLiteral("trace.txt"));
    QCOMPARE(CZorvakApp::instance()->set_trace_file(trace.toStdString()), std::string());
    const std::string plain(300, 'a');
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
    const method_entry& huffman = method_table()[method_by_name("Huffman")];
    QVERIFY(!run_in_memory(huffman.encoder, data).failed);
    set_huffman_trace_output(nullptr);
    const std::string lines = read_all(trace);
    QVERIFY2(lines.find("(): ") != std::string::npos, lines.substr(0, 200).c_str());
    QVERIFY(lines.find("End ") != std::string::npos);
    // A second time the file exists: it is left as it is.
    QVERIFY(!CZorvakApp::instance()->set_trace_file(trace.toStdString()).empty());
    QCOMPARE(read_all(trace), lines);
  }
};

int main(int argc, char** argv) {
  CZorvakApp app(argc, argv);
  desktop_test test;
  return QTest::qExec(&test, argc, argv);
}

#include "desktop_test.moc"
