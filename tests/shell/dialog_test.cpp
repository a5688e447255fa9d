// The main dialog driven for real on the offscreen platform: the template, the initial state,
// the enabling rules, the status and ratio display, jobs started by clicks whose destination
// bytes are checked, failures shown in message boxes, the drop zones and the file choosers.
// Message boxes and file dialogs are answered through the dialog's own injection points, on
// the dialog's thread, while a worker waits as it would for the user.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>

#include "codec_io/error.h"
#include "codecs/methods.h"
#include "frame/job.h"
#include "frame/strings.h"
#include "shell/about_dlg.h"
#include "shell/desktop_signals.h"
#include "shell/dialog_template.h"
#include "shell/fitting_label.h"
#include "shell/password_box.h"
#include "shell/shell_strings.h"
#include "shell/zorvak_app.h"
#include "shell/zorvak_dlg.h"
#include "testing/memory_hooks.h"

namespace {

namespace id = control_id;
namespace fs = std::filesystem;

constexpr int heading_compression = 0, lzari = 4, lzss = 6, splay = 10, heading_encryption = 11,
              addsub = 12, invert = 13, xor_entry = 14;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

const char* class_of(control_kind kind) {
  switch (kind) {
    case control_kind::group_box:
      return "QGroupBox";
    case control_kind::label:
      return "QLabel";
    case control_kind::text_box:
      return "QLineEdit";
    case control_kind::push_button:
      return "QPushButton";
    case control_kind::drop_down_list:
      return "QComboBox";
    case control_kind::password_box:
      return "password_box";
    case control_kind::progress_bar:
      return "QProgressBar";
    case control_kind::icon:
      return "QLabel";
  }
  return "";
}

QString caption_of(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
  return {};
}

// The dialog's controls in creation order (its menu and windows of its own left out).
QList<QWidget*> controls_of(QWidget* dialog) {
  QList<QWidget*> out;
  for (QObject* child : dialog->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && !widget->isWindow()) out << widget;
  }
  return out;
}

}  // namespace

class dialog_test : public QObject {
  Q_OBJECT

 private:
  CZorvakDlg* dialog = nullptr;
  QStringList boxes;            // message boxes, in the order shown
  QList<box_kind> kinds;        // and their kinds
  std::deque<bool> replies;     // what the questions are answered (Yes once these run out)
  std::deque<QString> answers;  // what the file dialogs answer
  QList<CZorvakDlg::file_request> requests;
  std::unique_ptr<QTemporaryDir> dir;

  QString file(const char* name) const { return dir->filePath(QString::fromUtf8(name)); }
  std::string path(const char* name) const { return file(name).toStdString(); }
  template <class T = QWidget>
  T* widget(int control) const {
    return qobject_cast<T*>(dialog->control(control));
  }
  QString text_of(int control) const { return widget<QLabel>(control)->text(); }
  bool enabled(int control) const { return dialog->control(control)->isEnabled(); }
  bool job_buttons_enabled() const {
    const bool encode = enabled(id::encode);
    if (encode != enabled(id::decode)) qWarning("Encode and Decode disagree");
    return encode;
  }

  void choose(int index) {
    auto* list = widget<QComboBox>(id::method);
    list->setCurrentIndex(index);
    emit list->activated(index);  // as a choice made by the user
  }
  void type_into(int control, const QString& text) {
    dialog->control(control)->setFocus();
    QTest::keyClicks(dialog->control(control), text);
  }
  void clear_box(int control) { widget<QLineEdit>(control)->clear(); }
  void fill_paths(const QString& source, const QString& dest) {
    widget<QLineEdit>(id::source)->setText(source);
    widget<QLineEdit>(id::dest)->setText(dest);
  }
  bool wait_for_job() {
    return QTest::qWaitFor(
        [&] { return !dialog->job_in_progress() && dialog->services().threads_running() == 0; },
        60000);
  }
  // An encoder that restarts its input (and so shows the "Reset" box), or -1.
  static int two_pass_method() {
    const std::string plain(100, 'q');
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
    for (int i = 0; i < method_count(); ++i) {
      const method_entry& entry = method_table()[i];
      if (!entry.encoder) continue;
      const memory_run run = run_in_memory(entry.encoder, data);
      if (run.resets > 0 && !run.failed) return i;
    }
    return -1;
  }
  // While the "Reset" box of a two-pass job is up, the worker waits: what runs here happens
  // mid-job, at a known point (the job's first "Reset" box).
  void at_reset_box(std::function<void()> action) {
    auto done = std::make_shared<bool>(false);
    dialog->services().set_box_presenter(
        [this, action, done](QWidget*, box_kind kind, const QString&, const QString& text) {
          boxes << text;
          kinds << kind;
          if (text == QStringLiteral("Reset") && !*done) {
            *done = true;
            action();
          }
          if (kind != box_kind::question || replies.empty()) return true;
          const bool reply = replies.front();
          replies.pop_front();
          return reply;
        });
  }

 private slots:
  void init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    boxes.clear();
    kinds.clear();
    replies.clear();
    answers.clear();
    requests.clear();
    dialog = new CZorvakDlg;
    dialog->services().set_box_presenter(
        [this](QWidget*, box_kind kind, const QString&, const QString& text) {
          boxes << text;
          kinds << kind;
          if (kind != box_kind::question || replies.empty()) return true;
          const bool reply = replies.front();
          replies.pop_front();
          return reply;
        });
    dialog->set_file_chooser([this](QWidget*, CZorvakDlg::file_request request) {
      requests << request;
      if (answers.empty()) return QString();
      QString answer = answers.front();
      answers.pop_front();
      return answer;
    });
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
  }

  void cleanup() {
    QTRY_COMPARE_WITH_TIMEOUT(dialog->services().threads_running(), 0, 60000);
    QCoreApplication::processEvents();
    delete dialog;
    dialog = nullptr;
  }

  // Template 102: caption, size, window, and every control's kind, ID, caption and
  // rectangle in creation order.
  void template_is_built_as_laid_out() {
    const dialog_template& form = main_dialog_template();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Zorvak"));
    QCOMPARE(dialog->size(), QSize(284, 268));  // 189 by 165 units
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    QVERIFY(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(dialog->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(dialog->acceptDrops());

    const QList<QWidget*> controls = controls_of(dialog);
    QCOMPARE(controls.size(), 27);
    QCOMPARE(static_cast<qsizetype>(form.controls.size()), controls.size());
    for (qsizetype i = 0; i < controls.size(); ++i) {
      const control_template& item = form.controls[i];
      QWidget* control = controls[i];
      const QString where = QStringLiteral("control #%1").arg(i + 1);
      QVERIFY2(control->inherits(class_of(item.kind)), qPrintable(where));
      QCOMPARE(control->objectName(), item.id == id::none ? QString() : QString::number(item.id));
      QCOMPARE(caption_of(control), QString::fromUtf8(item.caption));
      QRect expected = dialog_unit::to_px(item.x, item.y, item.width, item.height);
      if (item.kind == control_kind::drop_down_list) expected.setHeight(dialog_unit::to_px_y(13));
      QCOMPARE(control->geometry(), expected);
    }
    // Examples of the conversion: the source box lies under the source drop zone.
    QCOMPARE(widget(id::source)->geometry(), QRect(69, 21, 173, 21));
    QCOMPARE(widget(id::dest)->geometry(), QRect(69, 42, 173, 21));
    QCOMPARE(widget<QPushButton>(id::encode)->isDefault(), true);
    QCOMPARE(widget<QLabel>(id::status)->frameShadow(), QFrame::Sunken);
    for (int right : {id::read, id::written, id::ratio})
      QVERIFY(widget<QLabel>(right)->alignment() & Qt::AlignRight);
  }

  void tab_order_follows_the_template() {
    QList<QString> stops;
    QWidget* start = widget(id::source);
    QWidget* next = start;
    do {
      if ((next->focusPolicy() & Qt::TabFocus) && next->parentWidget() == dialog)
        stops << next->objectName();
      next = next->nextInFocusChain();
    } while (next != start);
    QCOMPARE(stops, (QList<QString>{"1000", "1002", "1001", "1003", "1004", "1008", "1006", "1",
                                    "1005", "1007", "57670"}));
    QCOMPARE(dialog->focusWidget(), widget(id::source));
  }

  // A label's mnemonic moves the focus to the control it names, a group box's to the first
  // tab stop after it.
  void mnemonics_move_the_focus() {
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(dialog, Qt::Key_T, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), widget(id::dest));
    QTest::keyClick(dialog, Qt::Key_M, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), widget(id::method));
    QTest::keyClick(dialog, Qt::Key_F, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), widget(id::source));
  }

  // Every caption fits its rectangle in the chosen font: nothing is clipped.
  void captions_fit_their_rectangles() {
    auto check = [](QWidget* form) {
      for (QWidget* control : controls_of(form)) {
        const QString caption = caption_of(control);
        if (caption.isEmpty()) continue;
        const QString where = QStringLiteral("\"%1\"").arg(caption);
        if (auto* label = qobject_cast<QLabel*>(control)) {
          QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(where));
          QVERIFY2(label->sizeHint().height() <= label->height(), qPrintable(where));
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
          const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
          const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, caption);
          QVERIFY2(text.width() + margin <= button->width(), qPrintable(where));
          QVERIFY2(text.height() + 4 <= button->height(), qPrintable(where));
        } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
          QVERIFY2(
              group->fontMetrics().size(Qt::TextShowMnemonic, caption).width() < group->width(),
              qPrintable(where));
        }
      }
    };
    check(dialog);
    CAboutDlg about(dialog);
    check(&about);
    // The longest texts the job's labels show.
    auto* status = widget<QLabel>(id::status);
    for (int text : {string_id::encoding, string_id::decoding, string_id::position_reset})
      QVERIFY(status->fontMetrics().horizontalAdvance(QString::fromStdString(string_table(text))) <
              status->contentsRect().width());
    // The counters hold twelve digits at full width; the ratio its sign and six digits.
    for (int counter : {id::read, id::written}) {
      auto* label = widget<QLabel>(counter);
      QVERIFY(label->fontMetrics().horizontalAdvance(QStringLiteral("888888888888")) <=
              label->contentsRect().width());
    }
    QVERIFY(widget<QLabel>(id::ratio)->fontMetrics().horizontalAdvance(
                QStringLiteral("-88.8888%")) <= widget<QLabel>(id::ratio)->contentsRect().width());
  }

  void initial_state() {
    auto* list = widget<QComboBox>(id::method);
    QCOMPARE(list->count(), 20);
    for (int i = 0; i < 20; ++i)
      QCOMPARE(list->itemText(i), QString::fromUtf8(method_table()[i].text));
    QCOMPARE(list->itemText(10), QStringLiteral("Splay"));
    QCOMPARE(list->currentText(), QStringLiteral("LZSS"));
    for (int off : {id::password, id::password_file, id::encode, id::decode})
      QVERIFY(!enabled(off));
    for (int on :
         {id::source, id::dest, id::browse_source, id::browse_dest, id::method, id::ok, id::help})
      QVERIFY(enabled(on));
    QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
    QCOMPARE(text_of(id::read), QStringLiteral("0"));
    QCOMPARE(text_of(id::written), QStringLiteral("0"));
    QCOMPARE(text_of(id::ratio), QStringLiteral("0%"));
    QCOMPARE(widget<QProgressBar>(id::progress)->value(), 0);
    QVERIFY(widget<QLineEdit>(id::source)->text().isEmpty());
    QVERIFY(widget<QLineEdit>(id::dest)->text().isEmpty());
    QVERIFY(widget<password_box>(id::password)->bytes().empty());

    // Fifteen tooltips, each the string under the control's own ID.
    QCOMPARE(tooltip_controls().size(), std::size_t(15));
    for (int control : tooltip_controls())
      QCOMPARE(dialog->control(control)->toolTip(), QString::fromStdString(string_table(control)));
    QCOMPARE(widget(id::source)->toolTip(),
             QStringLiteral("Specifies the source file to be encoded or decoded."));
    QCOMPARE(widget(id::help)->toolTip(), QStringLiteral("Displays help for Zorvak."));

    const QList<QSize> sizes = dialog->windowIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(32, 32)));
    QVERIFY(sizes.contains(QSize(16, 16)));

    // The About item stands last, after a separator.
    const QList<QAction*> items = dialog->system_menu()->actions();
    QVERIFY(items.size() >= 2);
    QCOMPARE(items.last()->text(), QStringLiteral("&About Zorvak..."));
    QCOMPARE(items.last()->data().toInt(), about_command);
    QVERIFY(items[items.size() - 2]->isSeparator());
  }

  void about_box_opens_from_the_system_menu() {
    QString title;
    QStringList texts;
    QStringList cut;  // lines wider than their label
    bool default_ok = false;
    QTimer::singleShot(0, dialog, [&] {
      auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
      if (!about) return;
      title = about->windowTitle();
      for (QLabel* label : about->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        texts << label->text();
        if (label->fontMetrics().horizontalAdvance(label->text()) > label->width())
          cut << label->text();
      }
      auto* ok = about->findChild<QPushButton*>(QStringLiteral("1"));
      default_ok = ok && ok->text() == QStringLiteral("OK") && ok->isDefault();
      QVERIFY(about->findChildren<QLabel*>().front()->pixmap().size() == QSize(32, 32));
      if (ok) ok->click();
    });
    dialog->system_menu()->actions().last()->trigger();
    QCOMPARE(title, QStringLiteral("About Zorvak"));
    QCOMPARE(texts, (QStringList{"Zorvak Version " ZORVAK_VERSION, "Tarnel Version 2.0"}));
    QCOMPARE(cut, QStringList());
    QVERIFY(default_ok);
  }

  void help_opens_and_closes_with_the_dialog() {
    widget<QPushButton>(id::help)->click();
    QTextBrowser* help = CZorvakApp::instance()->help_window();
    QVERIFY(help);
    QVERIFY(help->isVisible());
    const QString text = help->toPlainText();
    for (const method_entry& entry : method_table())
      if (!entry.is_heading()) QVERIFY2(text.contains(QString::fromUtf8(entry.text)), entry.text);
    QVERIFY(text.contains(QStringLiteral("zorvak-cli")));
    widget<QPushButton>(id::ok)->click();  // Close
    QVERIFY(!help->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
  }

  // Part of the enabling table: the method selection rule.
  void method_selection_rule() {
    choose(heading_encryption);
    for (int off : {id::encode, id::decode, id::password, id::password_file})
      QVERIFY(!enabled(off));
    choose(xor_entry);
    for (int on : {id::encode, id::decode, id::password, id::password_file}) QVERIFY(enabled(on));
    choose(invert);
    QVERIFY(job_buttons_enabled());
    QVERIFY(!enabled(id::password));
    QVERIFY(!enabled(id::password_file));
    // "Add/Sub" with both path boxes empty enables both buttons.
    choose(heading_compression);
    choose(addsub);
    QVERIFY(widget<QLineEdit>(id::source)->text().isEmpty());
    QVERIFY(job_buttons_enabled());
    QVERIFY(enabled(id::password));
  }

  void path_and_password_rules_and_the_latest_event() {
    type_into(id::source, QStringLiteral("in.txt"));
    QVERIFY(!job_buttons_enabled());  // the destination is still empty
    choose(heading_compression);
    type_into(id::dest, QStringLiteral("out.bin"));
    QVERIFY(job_buttons_enabled());  // whatever the method, headings included
    choose(heading_encryption);
    QVERIFY(!job_buttons_enabled());  // the latest event decides
    QTest::keyClick(widget(id::dest), Qt::Key_Backspace);
    QVERIFY(job_buttons_enabled());  // both boxes still non-empty
    clear_box(id::source);
    QVERIFY(!job_buttons_enabled());

    // The password rule, only while the box is enabled.
    choose(addsub);
    QVERIFY(job_buttons_enabled());
    type_into(id::password, QStringLiteral("k"));
    QVERIFY(job_buttons_enabled());  // a path box is empty, yet the password decides
    QTest::keyClick(widget(id::password), Qt::Key_Backspace);
    QVERIFY(!job_buttons_enabled());
    type_into(id::password, QStringLiteral("x"));
    QVERIFY(job_buttons_enabled());
    choose(invert);
    widget<password_box>(id::password)->clear();  // disabled now: the rule does nothing
    QVERIFY(job_buttons_enabled());
  }

  void password_box_masks_and_keeps_bytes() {
    choose(addsub);
    auto* box = widget<password_box>(id::password);
    type_into(id::password, QStringLiteral("ab"));
    QTest::keyClick(box, Qt::Key_Return);
    type_into(id::password, QStringLiteral("c"));
    QTest::sendKeyEvent(QTest::Click, box, Qt::Key_Eacute, QStringLiteral("\u00e9"),
                        Qt::NoModifier);
    QCOMPARE(box->bytes(), std::string("ab\r\nc\xc3\xa9"));  // Return gives CR LF, UTF-8 text
    QCOMPARE(box->toPlainText(), QString(2, box->mask()) + u'\n' + QString(2, box->mask()));
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->bytes(), std::string("ab\r\nc"));
    QTest::keyClick(box, Qt::Key_Home);
    type_into(id::password, QStringLiteral("Z"));  // typed at the start of the second line
    QCOMPARE(box->bytes(), std::string("ab\r\nZc"));
    box->insertPlainText(QStringLiteral("1\n2"));  // a paste: its line break is typed
    QCOMPARE(box->bytes(), std::string("ab\r\nZ1\r\n2c"));
    QVERIFY(!box->toPlainText().contains(u'Z'));
    dialog->update_data(true);
    QCOMPARE(dialog->m_password, box->bytes());

    // Text set from outside keeps its bytes: an LF line end and a byte that is not UTF-8.
    dialog->m_password = std::string("a\nb\xff\r", 5);
    dialog->update_data(false);
    QCOMPARE(box->bytes(), std::string("a\nb\xff\r", 5));
    QCOMPARE(box->toPlainText(), QString(box->mask()) + u'\n' + QString(3, box->mask()));
    QVERIFY(!box->acceptDrops());
    QVERIFY(!box->viewport()->acceptDrops());
    QVERIFY(box->tabChangesFocus());
    QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }

  void ratio_arithmetic_data() {
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<QString>("shown");
    QTest::newRow("400 of 1000") << qint64(1000) << qint64(400) << "60%";
    QTest::newRow("more written than read") << qint64(1000) << qint64(1500) << "-50%";
    QTest::newRow("six digits") << qint64(3) << qint64(1) << "66.6667%";
    QTest::newRow("single precision") << qint64(16777217) << qint64(1) << "100%";
    QTest::newRow("nothing saved") << qint64(1000) << qint64(1000) << "0%";
    QTest::newRow("past 4 GiB") << qint64(5000000000) << qint64(1000000000) << "80%";
    QTest::newRow("tiny ratio") << qint64(100000000) << qint64(99999999) << "1e-06%";
  }
  void ratio_arithmetic() {
    QFETCH(qint64, length);
    QFETCH(qint64, written);
    QFETCH(QString, shown);
    const auto text = ratio_text(length, written);
    QVERIFY(text.has_value());
    QCOMPARE(QString::fromStdString(*text), shown);
  }

  // The tick itself: it reads the labels' counts and the job's source length, and stops early when
  // the status is "Idle", when a count is 0 or when the length is 0.
  void ratio_tick() {
    auto tick_with = [&](std::int64_t read, std::int64_t written, std::int64_t length) {
      dialog->read_count().set(read);
      dialog->written_count().set(written);
      dialog->input_length().set(length);
      dialog->on_timer();
      return text_of(id::ratio);
    };
    dialog->on_set_status(string_id::encoding);
    QCOMPARE(tick_with(5, 0, 1000), QStringLiteral("0%"));  // no write yet
    QCOMPARE(tick_with(0, 5, 1000), QStringLiteral("0%"));  // no read yet
    QCOMPARE(tick_with(700, 400, 1000), QStringLiteral("60%"));
    QCOMPARE(tick_with(1000, 1500, 1000), QStringLiteral("-50%"));
    QCOMPARE(tick_with(10, 10, 0), QStringLiteral("-50%"));  // no length: left as it is
    dialog->on_set_status(string_id::idle);
    QCOMPARE(tick_with(1000, 100, 1000), QStringLiteral("-50%"));  // a tick after the job
    dialog->read_count().set(0);
    dialog->written_count().set(0);
    dialog->input_length().set(0);
  }

  void status_message_from_both_threads() {
    QCOMPARE(dialog->on_set_status(string_id::position_reset), string_id::position_reset);
    QCOMPARE(text_of(id::status), QStringLiteral("Position Reset"));
    dialog->on_set_status(9999);  // no such string
    QCOMPARE(text_of(id::status), QString());

    // From a worker the calls wait until the dialog's thread has applied them.
    std::atomic<bool> done{false};
    QString seen_after_status, seen_after_box;
    QThread* box_thread = nullptr;
    dialog->services().set_box_presenter(
        [&](QWidget* parent, box_kind, const QString& caption, const QString& text) {
          box_thread = QThread::currentThread();
          [&] {
            QCOMPARE(parent, static_cast<QWidget*>(dialog));
            QCOMPARE(caption, QStringLiteral("Zorvak"));
          }();
          boxes << text;
          return true;
        });
    std::thread worker([&] {
      dialog->services().send_status(string_id::decoding);
      dialog->services().message_box("Reset");
      dialog->services().set_timer(ratio_timer_id, ratio_timer_period_ms);
      done = true;
    });
    QTRY_VERIFY(done.load());
    worker.join();
    QCOMPARE(text_of(id::status), QStringLiteral("Decoding..."));
    QCOMPARE(boxes, QStringList{"Reset"});
    QCOMPARE(box_thread, QThread::currentThread());
    QVERIFY(dialog->ratio_timer_active());
    done = false;
    std::thread killer([&] {
      dialog->services().kill_timer(ratio_timer_id);
      done = true;
    });
    QTRY_VERIFY(done.load());  // the dialog's thread never waits for a worker
    killer.join();
    QVERIFY(!dialog->ratio_timer_active());
  }

  // A real job from a click on Encode and one on Decode: Add/Sub with a typed password.
  void encode_and_decode_through_the_dialog() {
    std::string plain;
    for (int i = 0; i < 5000; ++i)
      plain += static_cast<char>("Zorvak dialog test "[i % 19] + i / 19 % 3);
    write_all(path("plain.txt"), plain);
    choose(addsub);
    type_into(id::password, QStringLiteral("key"));
    fill_paths(file("plain.txt"), file("coded.bin"));
    QVERIFY(job_buttons_enabled());

    widget<QPushButton>(id::encode)->click();
    QCOMPARE(text_of(id::status), QStringLiteral("Encoding..."));  // before the job starts
    QVERIFY(dialog->ratio_timer_active());
    // No second job while one runs: the button that started it is its Stop button.
    QCOMPARE(widget<QPushButton>(id::encode)->text(), QStringLiteral("St&op"));
    QVERIFY(enabled(id::encode));
    QVERIFY(!enabled(id::decode));
    QVERIFY(wait_for_job());
    QCOMPARE(widget<QPushButton>(id::encode)->text(), QStringLiteral("&Encode"));
    QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
    QVERIFY(!dialog->ratio_timer_active());
    QVERIFY(job_buttons_enabled());
    QVERIFY(boxes.isEmpty());
    QCOMPARE(text_of(id::read), QStringLiteral("5000"));
    QCOMPARE(text_of(id::written), QStringLiteral("5000"));
    QCOMPARE(widget<QProgressBar>(id::progress)->value(),
             widget<QProgressBar>(id::progress)->maximum());

    std::string expected = plain;
    const std::string key = "key";
    for (std::size_t i = 0; i < expected.size(); ++i)
      expected[i] = static_cast<char>(static_cast<unsigned char>(plain[i]) +
                                      static_cast<unsigned char>(key[i % 3]));
    QCOMPARE(read_all(path("coded.bin")), expected);

    fill_paths(file("coded.bin"), file("back.txt"));
    widget<QPushButton>(id::decode)->click();
    QCOMPARE(text_of(id::status), QStringLiteral("Decoding..."));
    QVERIFY(wait_for_job());
    QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
    QCOMPARE(read_all(path("back.txt")), plain);
  }

  // LZSS, the method selected at start, once it has its routines.
  void default_method_round_trips() {
    if (!method_table()[lzss].can(job_direction::encode) ||
        !method_table()[lzss].can(job_direction::decode))
      QSKIP("LZSS has no routines in this build");
    std::string plain;
    for (int i = 0; i < 20000; ++i) plain += "abcabcabd"[i % 9];
    write_all(path("plain.txt"), plain);
    fill_paths(file("plain.txt"), file("coded.lzss"));
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QVERIFY(fs::file_size(path("coded.lzss")) < plain.size());
    fill_paths(file("coded.lzss"), file("back.txt"));
    widget<QPushButton>(id::decode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(read_all(path("back.txt")), plain);
    QCOMPARE(boxes, QStringList());
  }

  // A two-pass encoder restarts its input: the status line shows "Position Reset" while the
  // "Reset" box waits for the user, and the job ends in "Idle" with both passes' output.
  void two_pass_encoder_shows_the_reset_box() {
    const std::string plain(3000, 'q');
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
    int method = -1;
    memory_run expected;
    for (int i = 0; i < method_count() && method < 0; ++i) {
      const method_entry& entry = method_table()[i];
      if (!entry.encoder) continue;
      memory_run run = run_in_memory(entry.encoder, data);
      if (run.resets > 0 && !run.failed) method = i, expected = run;
    }
    if (method < 0) QSKIP("no two-pass encoder in this build");

    QStringList status_at_box;
    dialog->services().set_box_presenter(
        [&](QWidget*, box_kind kind, const QString&, const QString& text) {
          boxes << text;
          kinds << kind;
          status_at_box << text_of(id::status);
          return true;
        });
    write_all(path("plain.txt"), plain);
    choose(method);
    fill_paths(file("plain.txt"), file("coded.bin"));
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(boxes, QStringList(expected.resets, QStringLiteral("Reset")));
    QCOMPARE(status_at_box, QStringList(expected.resets, QStringLiteral("Position Reset")));
    QCOMPARE(kinds, QList<box_kind>(expected.resets, box_kind::note));
    QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
    QCOMPARE(read_all(path("coded.bin")),
             std::string(expected.output.begin(), expected.output.end()));
  }

  // Events during a job count: when it ends, the buttons get what the latest event decided.
  void enabling_after_a_job_follows_the_latest_event() {
    write_all(path("big.bin"), std::string(4 << 20, 'x'));
    choose(invert);
    fill_paths(file("big.bin"), file("out.bin"));
    widget<QPushButton>(id::encode)->click();
    choose(heading_encryption);    // still during the job: the dialog has not run its loop
    QVERIFY(enabled(id::encode));  // as Stop
    QVERIFY(!enabled(id::decode));
    QVERIFY(wait_for_job());
    QVERIFY(!job_buttons_enabled());

    choose(invert);
    widget<QPushButton>(id::encode)->click();
    clear_box(id::dest);                                     // the path rule now says: disabled
    widget<QLineEdit>(id::dest)->setText(file("out2.bin"));  // and now: enabled
    QVERIFY(!enabled(id::decode));
    QVERIFY(wait_for_job());
    QVERIFY(job_buttons_enabled());
    QCOMPARE(read_all(path("out.bin")), std::string(4 << 20, '\x87'));  // the paths of the press
  }

  // Refused jobs show their message, end in "Idle" and touch no file.
  void refused_jobs_touch_nothing_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("message");
    QTest::newRow("heading") << heading_compression << "heading of the method list";
    QTest::newRow("empty password") << addsub << "needs a password";
    if (!method_table()[splay].can(job_direction::encode))
      QTest::newRow("no routine") << splay << "has no encoder";
  }
  void refused_jobs_touch_nothing() {
    QFETCH(int, method);
    QFETCH(QString, message);
    write_all(path("in.txt"), "some text");
    choose(method);
    fill_paths(file("in.txt"), file("out.bin"));
    QVERIFY(job_buttons_enabled());
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.front().contains(message), qPrintable(boxes.front()));
    QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
    QVERIFY(!dialog->ratio_timer_active());
    QVERIFY(!fs::exists(path("out.bin")));
    QVERIFY(dialog->isVisible());
  }

  // An open failure names the file and the reason after the fixed text; failures and
  // refusals carry the warning icon, the "Reset" box does not.
  void open_failures_name_the_file_and_reason_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("detail");
    QTest::newRow("source") << "missing.txt"
                            << "out.bin"
                            << "Cannot open the source \"{source}\": No such file or directory.";
    QTest::newRow("destination")
        << "in.txt"
        << "no/such/dir/out.bin"
        << "Cannot open the destination \"{dest}\": No such file or directory.";
  }
  void open_failures_name_the_file_and_reason() {
    QFETCH(QString, source);
    QFETCH(QString, dest);
    QFETCH(QString, detail);
    write_all(path("in.txt"), "abc");
    choose(invert);
    fill_paths(file(qPrintable(source)), file(qPrintable(dest)));
    widget<QPushButton>(id::decode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(boxes, QStringList{QStringLiteral("Unable to open one or both of the files. ") +
                                detail.replace(QStringLiteral("{source}"), file(qPrintable(source)))
                                    .replace(QStringLiteral("{dest}"), file(qPrintable(dest)))});
    QCOMPARE(kinds, QList<box_kind>{box_kind::warning});
    // A source that cannot be opened is refused before any job; a destination fails the job.
    QCOMPARE(text_of(id::status), QTest::currentDataTag() == QByteArray("source")
                                      ? QStringLiteral("Idle")
                                      : QStringLiteral("Failed; no output"));
    QVERIFY(!dialog->ratio_timer_active());
    QVERIFY(!fs::exists(path("out.bin")));
  }

  // Bad coded input: the report is shown in a message box, the job ends in "Idle", and the
  // program goes on to run the next job.
  void bad_input_is_reported_and_the_dialog_stays() {
    const std::vector<std::string> garbage = {
        std::string("\x05\x00\x00", 3), std::string(9, '\xff'),
        std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10)};
    int method = -1;
    std::string input;
    set_lib_error_echo(false);
    for (int i = 0; i < method_count() && method < 0; ++i) {
      const method_entry& entry = method_table()[i];
      if (!entry.decoder) continue;
      for (const std::string& bytes : garbage) {
        const auto data =
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (run_in_memory(entry.decoder, data, 1 << 20).code == lib_error_code::bad_input) {
          method = i;
          input = bytes;
          break;
        }
      }
    }
    set_lib_error_echo(true);
    if (method < 0) QSKIP("no decoder in this build reports malformed input");

    write_all(path("bad.bin"), input);
    choose(method);
    fill_paths(file("bad.bin"), file("out.bin"));
    widget<QPushButton>(id::decode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.front().startsWith(
                 QStringLiteral("Error occured in Tarnel: \n(C++ Exception Handling disabled)\n")),
             qPrintable(boxes.front()));
    // After the library's report, the file and what became of the output.
    QVERIFY2(boxes.front().contains(QStringLiteral("Code: 3\n\"%1\": malformed coded input; \"%2\" "
                                                   "was not written.")
                                        .arg(file("bad.bin"), file("out.bin"))),
             qPrintable(boxes.front()));
    QCOMPARE(kinds, QList<box_kind>{box_kind::warning});
    QVERIFY(!fs::exists(path("out.bin")));
    QCOMPARE(text_of(id::status), QStringLiteral("Failed; no output"));
    QVERIFY(!dialog->ratio_timer_active());
    QVERIFY(dialog->isVisible());

    write_all(path("plain.bin"), "\x01\x02");
    choose(invert);
    fill_paths(file("plain.bin"), file("out.bin"));
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(read_all(path("out.bin")), std::string("\xfe\xfd"));
  }

  void drop_zones_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("target");  // 0 source, 1 destination, 2 refused
    QTest::newRow("source") << QPoint(100, 30) << 0;
    QTest::newRow("source top left") << QPoint(70, 20) << 0;
    QTest::newRow("source bottom right") << QPoint(240, 39) << 0;
    QTest::newRow("destination") << QPoint(100, 50) << 1;
    QTest::newRow("destination top left") << QPoint(70, 44) << 1;
    QTest::newRow("destination bottom right") << QPoint(240, 59) << 1;
    QTest::newRow("between the zones") << QPoint(100, 41) << 2;
    QTest::newRow("left of the source zone") << QPoint(69, 30) << 2;
    QTest::newRow("right of the source zone") << QPoint(241, 30) << 2;
    QTest::newRow("above the source zone") << QPoint(100, 19) << 2;
    QTest::newRow("above the destination zone") << QPoint(100, 43) << 2;
    QTest::newRow("below the destination zone") << QPoint(100, 60) << 2;
  }
  void drop_zones() {
    QFETCH(QPoint, point);
    QFETCH(int, target);
    widget<QLineEdit>(id::dest)->setText(QStringLiteral("/kept/dest"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/dropped/one"), QUrl::fromLocalFile("/dropped/two"),
                  QUrl::fromLocalFile("/dropped/three")});
    data.setText(QStringLiteral("/dropped/one"));  // as file managers send it too
    // Sent to the control under the point, as the window system does: the path boxes take
    // no drops, so the events travel up to the dialog.
    QWidget* under = dialog->childAt(point);
    if (!under) under = dialog;
    const QPointF local = under->mapFrom(dialog, QPointF(point));
    QDragEnterEvent enter(local.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(under, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(under, &drop);
    const QString source = widget<QLineEdit>(id::source)->text();
    const QString dest = widget<QLineEdit>(id::dest)->text();
    QCOMPARE(source, target == 0 ? QStringLiteral("/dropped/one") : QString());
    QCOMPARE(dest, target == 1 ? QStringLiteral("/dropped/one") : QStringLiteral("/kept/dest"));
    QCOMPARE(boxes, target == 2
                        ? QStringList{QString::fromStdString(string_table(string_id::drop_outside))}
                        : QStringList());
    // The path rule is applied after every drop.
    QCOMPARE(job_buttons_enabled(), target == 0);
    QCOMPARE(dialog->m_source, source.toStdString());
  }

  void path_boxes_leave_drops_to_the_dialog() {
    for (int box : {id::source, id::dest, id::password})
      QVERIFY(!dialog->control(box)->acceptDrops());
    QCOMPARE(
        QString::fromStdString(string_table(string_id::drop_outside)),
        QStringLiteral("Do you really want to drop the file right there?  Please drop it in the "
                       "destination or source edit boxes!"));
  }

  void browse_buttons() {
    widget<QPushButton>(id::browse_source)->click();  // cancelled
    QVERIFY(widget<QLineEdit>(id::source)->text().isEmpty());
    answers = {file("chosen.txt")};
    widget<QPushButton>(id::browse_source)->click();
    QCOMPARE(widget<QLineEdit>(id::source)->text(), file("chosen.txt"));
    QVERIFY(!job_buttons_enabled());
    answers = {file("target.bin")};
    widget<QPushButton>(id::browse_dest)->click();
    QCOMPARE(widget<QLineEdit>(id::dest)->text(), file("target.bin"));
    QVERIFY(job_buttons_enabled());
    QCOMPARE(requests, (QList<CZorvakDlg::file_request>{CZorvakDlg::file_request::open_source,
                                                        CZorvakDlg::file_request::open_source,
                                                        CZorvakDlg::file_request::save_dest}));
  }

  // A password file is read as text: CR LF becomes LF and a zero byte ends the password. The
  // enabling stays until the box is next edited; an unreadable file leaves the box as it was.
  void password_file_button() {
    choose(addsub);
    type_into(id::password, QStringLiteral("x"));
    QTest::keyClick(widget(id::password), Qt::Key_Backspace);
    QVERIFY(!job_buttons_enabled());
    write_all(path("key.PW"), std::string("ab\r\ncd\0ef", 9));
    answers = {file("key.PW")};
    widget<QPushButton>(id::password_file)->click();
    QCOMPARE(requests.back(), CZorvakDlg::file_request::open_password);
    QCOMPARE(widget<password_box>(id::password)->bytes(), std::string("ab\ncd"));
    QCOMPARE(dialog->m_password, std::string("ab\ncd"));
    QVERIFY(!job_buttons_enabled());  // the password rule was not applied

    answers = {file("missing.PW")};
    widget<QPushButton>(id::password_file)->click();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.front().startsWith(QStringLiteral("The password file \"") + file("missing.PW")));
    QCOMPARE(widget<password_box>(id::password)->bytes(), std::string("ab\ncd"));

    // The key from the file reaches the job as it stands.
    write_all(path("plain.txt"), "AAAAA");
    fill_paths(file("plain.txt"), file("coded.bin"));
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(read_all(path("coded.bin")), std::string("\xa2\xa3\x4b\xa4\xa5"));
  }

  // The 64-bit range is scaled for the widget; an empty range shows an empty bar.
  void progress_bar_scaling() {
    auto* bar = widget<QProgressBar>(id::progress);
    dialog->progress().set_range(0, std::int64_t(6) << 30);
    dialog->progress().set_position(std::int64_t(3) << 30);
    dialog->refresh_display();
    QCOMPARE(bar->value(), bar->maximum() / 2);
    dialog->progress().set_range(0, 0);
    dialog->progress().set_position(0);
    dialog->refresh_display();
    QVERIFY(bar->maximum() > bar->minimum());  // not the busy indicator
    QCOMPARE(bar->value(), 0);
    dialog->progress().set_range(0, 200);
    dialog->progress().set_position(50);
    dialog->refresh_display();
    QCOMPARE(bar->maximum(), 200);
    QCOMPARE(bar->value(), 50);
  }

  // Every digit of a count shows: twelve at full width, up to 19 narrowed but whole; the
  // ratio keeps its sign.
  void counts_and_ratio_show_whole() {
    for (std::int64_t count : {std::int64_t(123456789012), std::int64_t(999999999999),
                               std::numeric_limits<std::int64_t>::max()}) {
      dialog->read_count().set(count);
      dialog->written_count().set(count);
      dialog->refresh_display();
      for (int counter : {id::read, id::written}) {
        auto* label = widget<fitting_label>(counter);
        QCOMPARE(label->text(), QString::number(count));
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        if (count < 1000000000000) {
          QVERIFY2(needed <= label->contentsRect().width(), qPrintable(label->text()));
          QCOMPARE(label->squeeze(), 1.0);
        } else {
          QVERIFY(label->squeeze() >= 0.7);  // narrowed by under a third: still legible
        }
        QVERIFY(!label->grab().isNull());
      }
    }
    dialog->read_count().set(0);
    dialog->written_count().set(0);
    // The ratio of a file that grew, as a tick writes it.
    dialog->on_set_status(string_id::encoding);
    dialog->read_count().set(1000);
    dialog->written_count().set(1701455);
    dialog->input_length().set(1000000);
    dialog->on_timer();
    auto* ratio = widget<fitting_label>(id::ratio);
    QCOMPARE(ratio->text(), QStringLiteral("-70.1455%"));
    QCOMPARE(ratio->squeeze(), 1.0);
    dialog->on_set_status(string_id::idle);
    dialog->read_count().set(0);
    dialog->written_count().set(0);
    dialog->input_length().set(0);
  }

  void final_ratio_texts() {
    QCOMPARE(final_ratio_text(1000, 400), std::string("60%"));
    QCOMPARE(final_ratio_text(0, 0), std::string("0%"));
    QCOMPARE(final_ratio_text(0, 5), std::string("\u2014"));
  }

  // At its end a job shows its own final ratio, whatever the last tick showed; a refused job,
  // even with a tick under its message box, leaves the label as it was.
  void ratio_at_the_end_and_after_a_refusal() {
    std::string plain;
    for (int i = 0; i < 20000; ++i) plain += "abcabcabd"[i % 9];
    write_all(path("plain.txt"), plain);
    fill_paths(file("plain.txt"), file("coded.lzss"));
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    const auto coded = static_cast<std::int64_t>(fs::file_size(path("coded.lzss")));
    const QString final_ratio =
        QString::fromStdString(*ratio_text(std::int64_t(plain.size()), coded));
    QCOMPARE(text_of(id::ratio), final_ratio);
    QVERIFY(final_ratio != QStringLiteral("0%"));

    // Refused: the source is its own destination. Ticks come while the box is up.
    dialog->services().set_box_presenter(
        [this](QWidget*, box_kind kind, const QString&, const QString& text) {
          boxes << text;
          kinds << kind;
          dialog->on_timer();
          return true;
        });
    fill_paths(file("coded.lzss"), file("coded.lzss"));
    widget<QPushButton>(id::decode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.front().contains(QStringLiteral("same file")));
    QCOMPARE(kinds, QList<box_kind>{box_kind::warning});
    QCOMPARE(text_of(id::ratio), final_ratio);
    QCOMPARE(text_of(id::written), QString::number(coded));  // the last job's counts stay
  }

  // When a job ends, the focus is back on the button that started it, also when Return in a
  // path box pressed Encode.
  void focus_returns_to_the_starting_button() {
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    write_all(path("in.bin"), std::string(1000, 'a'));
    choose(invert);
    fill_paths(file("in.bin"), file("out.bin"));
    widget<QPushButton>(id::decode)->setFocus();
    widget<QPushButton>(id::decode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(QApplication::focusWidget(), widget(id::decode));

    widget(id::dest)->setFocus();
    QTest::keyClick(widget(id::dest), Qt::Key_Return);
    QVERIFY(dialog->job_in_progress() || dialog->services().threads_running() > 0 ||
            fs::exists(path("out.bin")));
    QVERIFY(wait_for_job());
    QCOMPARE(QApplication::focusWidget(), widget(id::encode));
    QCOMPARE(read_all(path("out.bin")), std::string(1000, '\x9e'));
    QVERIFY(dialog->isVisible());  // the help window did not open
    QVERIFY(!CZorvakApp::instance()->help_window() ||
            !CZorvakApp::instance()->help_window()->isVisible());
  }

  // Stop mid-job: the incomplete destination is removed, the status line says so, the
  // enabling is back to idle, and the next job runs.
  void stop_mid_job() {
    const int method = two_pass_method();
    if (method < 0) QSKIP("no two-pass encoder in this build");
    write_all(path("plain.bin"), std::string(300000, 'z'));
    write_all(path("old.bin"), "kept");
    choose(method);
    fill_paths(file("plain.bin"), file("out.bin"));
    at_reset_box([this] {
      QCOMPARE(widget<QPushButton>(id::encode)->text(), QStringLiteral("St&op"));
      widget<QPushButton>(id::encode)->click();  // Stop, while the job is between passes
    });
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QVERIFY(boxes.contains(QStringLiteral("Reset")));
    QCOMPARE(kinds.count(box_kind::warning), 0);  // a stop is no failure
    QVERIFY(!fs::exists(path("out.bin")));
    QCOMPARE(text_of(id::status), QStringLiteral("Stopped; no output"));
    QCOMPARE(text_of(id::ratio), QStringLiteral("\u2014"));  // no output, no ratio
    QVERIFY(!dialog->ratio_timer_active());
    QCOMPARE(widget<QPushButton>(id::encode)->text(), QStringLiteral("&Encode"));
    QVERIFY(job_buttons_enabled());
    QVERIFY(widget<QPushButton>(id::encode)->isDefault());

    choose(invert);
    fill_paths(file("plain.bin"), file("out.bin"));
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
    QCOMPARE(read_all(path("out.bin")), std::string(300000, '\x85'));
  }

  // Close, Escape or the close box during a job asks first: No lets the job run on, Yes
  // stops it, removes its destination and closes.
  void closing_during_a_job_asks() {
    const int method = two_pass_method();
    if (method < 0) QSKIP("no two-pass encoder in this build");
    write_all(path("plain.bin"), std::string(300000, 'z'));
    choose(method);
    fill_paths(file("plain.bin"), file("out.bin"));
    replies = {false};
    at_reset_box([this] { dialog->reject(); });
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(kinds.count(box_kind::question), 1);
    QVERIFY(
        boxes.contains(QString::fromStdString(shell_string_table(shell_string::close_question))));
    QVERIFY(dialog->isVisible());
    QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
    QVERIFY(fs::file_size(path("out.bin")) > 0);
    const std::string first_output = read_all(path("out.bin"));

    replies = {true};
    at_reset_box([this] { QTest::keyClick(dialog, Qt::Key_Escape); });
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QTRY_VERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    // The stopped job's output is gone; the file it was to replace is the first job's, whole.
    QCOMPARE(read_all(path("out.bin")), first_output);
  }

  // Every status the dialog can show fits its line at the dialog's font, unnarrowed: the
  // engine's phases, the ends of a job, and the method a sealed file was decoded with.
  void every_status_fits_its_line() {
    QStringList statuses;
    for (int id :
         {string_id::idle, string_id::encoding, string_id::decoding, string_id::position_reset})
      statuses << QString::fromStdString(string_table(id));
    for (int id : {shell_string::stopped_status, shell_string::failed_status,
                   shell_string::failed_kept_status})
      statuses << QString::fromStdString(shell_string_table(id));
    for (int i = 0; i < method_count(); ++i)
      if (method_table()[i].can(job_direction::decode))
        statuses << QString::fromStdString(fill_text(
            shell_string_table(shell_string::sealed_method_status), {method_table()[i].text}));
    auto* status = widget<fitting_label>(id::status);
    const int room = status->contentsRect().width();
    for (const QString& text : statuses) {
      status->setText(text);
      QVERIFY2(status->squeeze() == 1.0,
               qPrintable(QStringLiteral("\"%1\" needs %2 px of %3")
                              .arg(text)
                              .arg(status->fontMetrics().horizontalAdvance(text))
                              .arg(room)));
    }
  }

  // During a job the boxes and the method list show what it codes and cannot be changed;
  // they keep their look (not greyed). The browse buttons are unavailable. All is back after.
  void a_running_job_keeps_its_fields() {
    const int method = two_pass_method();
    if (method < 0) QSKIP("no two-pass encoder in this build");
    write_all(path("plain.bin"), std::string(100000, 'z'));
    choose(method);
    fill_paths(file("plain.bin"), file("out.bin"));
    auto* list = widget<QComboBox>(id::method);
    bool checked = false;
    at_reset_box([&, this] {
      checked = true;
      for (int box : {id::source, id::dest}) {
        QVERIFY(widget<QLineEdit>(box)->isReadOnly());
        QVERIFY(widget<QLineEdit>(box)->isEnabled());
      }
      QVERIFY(widget<QPlainTextEdit>(id::password)->isReadOnly());
      for (int button : {id::browse_source, id::browse_dest, id::password_file})
        QVERIFY(!enabled(button));
      QVERIFY(list->isEnabled());
      list->setFocus();
      QTest::keyClick(list, Qt::Key_Down);
      QTest::keyClick(list, Qt::Key_End);
      QTest::mouseClick(list, Qt::LeftButton);
      QCOMPARE(list->currentIndex(), method);
      QVERIFY(!list->view()->isVisible());
      // A drop changes nothing either, nor a method chosen in a Compare Methods window.
      dialog->on_drop_files(QPoint(100, 30), {file("other.bin")});
      QCOMPARE(widget<QLineEdit>(id::source)->text(), file("plain.bin"));
      dialog->on_compared_method_chosen(invert, QStringLiteral("invert"), QStringLiteral("Invert"));
      QCOMPARE(list->currentIndex(), method);
      QVERIFY(boxes.contains(QString::fromStdString(
          fill_text(shell_string_table(shell_string::compare_choice_during_job), {"Invert"}))));
    });
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QVERIFY(checked);
    QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
    for (int box : {id::source, id::dest}) QVERIFY(!widget<QLineEdit>(box)->isReadOnly());
    QVERIFY(!widget<QPlainTextEdit>(id::password)->isReadOnly());
    QVERIFY(enabled(id::browse_source) && enabled(id::browse_dest));
    QVERIFY(!enabled(id::password_file));  // as the method says
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentIndex(), method + 1);
  }

  // What the dialog refuses is told in its own words: which box or button, never an option of
  // the command line, each sentence beginning with a capital.
  void refusals_speak_to_a_dialog_user() {
    write_all(path("in.txt"), "abc");
    fs::create_directory(path("folder"));
    ::mkfifo(path("fifo").c_str(), 0600);
    choose(invert);
    struct row {
      QString source, dest, expected;
    };
    const QList<row> rows = {
        {file("folder"), file("out.bin"),
         QStringLiteral("\"%1\" is a directory; choose a file in it with the ... button beside "
                        "the Source File box.")
             .arg(file("folder"))},
        {file("fifo"), file("out.bin"),
         QStringLiteral("\"%1\" is not a regular file; choose a regular file with the ... button "
                        "beside the Source File box.")
             .arg(file("fifo"))},
        {file("in.txt"), QString(),
         QString::fromStdString(shell_string_table(shell_string::dest_needed))},
        {file("in.txt"), file(std::string(300, 'n').c_str()),
         QStringLiteral("\"%1\": File name too long (a name may have at most 255 bytes here).")
             .arg(file(std::string(300, 'n').c_str()))},
    };
    for (const row& r : rows) {
      boxes.clear();
      fill_paths(r.source, r.dest);
      choose(invert);  // the method enables Decode whatever the paths
      widget<QPushButton>(id::decode)->click();
      QVERIFY(!dialog->job_in_progress());
      QCOMPARE(boxes, QStringList{r.expected});
      for (const QString& option : {QStringLiteral(" -f"), QStringLiteral(" -o"),
                                    QStringLiteral("give -"), QStringLiteral(" -m")})
        QVERIFY2(!boxes.front().contains(option), qPrintable(boxes.front()));
    }
    QVERIFY(!fs::exists(path("out.bin")));
  }

  // A job that has written its output can be shown in its folder (the right-click menu); one
  // that failed cannot. What the desktop is sent: the notification of a job's end, the
  // taskbar's progress, the file to show.
  void the_desktop_hears_of_the_job() {
    QVERIFY(!dialog->show_output_action()->isEnabled());
    write_all(path("in.bin"), "abc");
    choose(invert);
    fill_paths(file("in.bin"), file("out.bin"));
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QVERIFY(dialog->show_output_action()->isEnabled());
    fill_paths(file("in.bin"), file("no/such/folder/out.bin"));
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QVERIFY(!dialog->show_output_action()->isEnabled());

    const QDBusMessage note = desktop_signals::notification(
        QStringLiteral("Zorvak: job done"), QStringLiteral("\"out.bin\" is written."));
    QCOMPARE(note.service(), QStringLiteral("org.freedesktop.Notifications"));
    QCOMPARE(note.member(), QStringLiteral("Notify"));
    const QList<QVariant> args = note.arguments();
    QCOMPARE(args.size(), 8);
    QCOMPARE(args[0].toString(), QStringLiteral("Zorvak"));
    QCOMPARE(args[3].toString(), QStringLiteral("Zorvak: job done"));
    QCOMPARE(args[4].toString(), QStringLiteral("\"out.bin\" is written."));
    QCOMPARE(args[6].toMap().value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("zorvak"));
    const QDBusMessage update = desktop_signals::launcher_update(0.25, true);
    QCOMPARE(update.type(), QDBusMessage::SignalMessage);
    QCOMPARE(update.interface(), QStringLiteral("com.canonical.Unity.LauncherEntry"));
    QCOMPARE(update.arguments()[0].toString(), QStringLiteral("application://zorvak.desktop"));
    QCOMPARE(update.arguments()[1].toMap().value(QStringLiteral("progress")).toDouble(), 0.25);
    QCOMPARE(update.arguments()[1].toMap().value(QStringLiteral("progress-visible")).toBool(),
             true);
    const QDBusMessage show = desktop_signals::show_item(file("out.bin"));
    QCOMPARE(show.member(), QStringLiteral("ShowItems"));
    QCOMPARE(show.arguments()[0].toStringList(),
             QStringList{QUrl::fromLocalFile(file("out.bin")).toString()});
  }

  // The job that ends while the Close question is open: its finished output waits, unnamed,
  // for the answer. Yes keeps the old file whole and closes; No lets the job put its output in
  // place. (Should the job have named its output before Close was pressed, the question says
  // so instead of promising to keep the old file.)
  void the_close_question_holds_a_finished_output() {
    const int method = two_pass_method();
    if (method < 0) QSKIP("no two-pass encoder in this build");
    const std::string old("the old file, which a Yes keeps");
    write_all(path("plain.bin"), std::string(2000000, 'z'));
    choose(method);
    for (const bool yes : {false, true}) {
      write_all(path("out.bin"), old);
      fill_paths(file("plain.bin"), file("out.bin"));
      boxes.clear();
      bool saw_waiting = false;
      dialog->services().set_box_presenter(
          [this, yes, &saw_waiting](QWidget*, box_kind kind, const QString&, const QString& text) {
            boxes << text;
            if (text == QStringLiteral("Reset") && boxes.count(text) == 1)
              QTimer::singleShot(0, dialog, [this] { dialog->reject(); });
            if (kind != box_kind::question) return true;
            if (text.contains(QStringLiteral("Replace it?"))) return true;
            // The question stays open until the job has done all its work.
            saw_waiting = QTest::qWaitFor([this] { return dialog->job_waits_at_naming(); }, 20000);
            return yes;
          });
      widget<QPushButton>(id::encode)->click();
      QVERIFY(wait_for_job());
      const QString asked =
          QString::fromStdString(shell_string_table(shell_string::close_question));
      if (!boxes.contains(asked)) QSKIP("the job named its output before Close was pressed");
      QVERIFY(saw_waiting);
      if (yes) {
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(read_all(path("out.bin")), old);
        QCOMPARE(kinds.count(box_kind::warning), 0);
        // No hidden file is left beside it.
        QCOMPARE(std::distance(fs::directory_iterator(dir->path().toStdString()),
                               fs::directory_iterator{}),
                 2);
      } else {
        QVERIFY(dialog->isVisible());
        QCOMPARE(fs::file_size(path("out.bin")) > 0 && read_all(path("out.bin")) != old, true);
        QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
      }
    }
  }

  // A typed destination that exists is replaced only after a Yes; No leaves everything as
  // it was. A file chosen in the Save dialog (which asked) or written by the last job is not
  // asked about again.
  void existing_destination_is_replaced_only_after_a_yes() {
    const std::string precious("precious \x00\xff bytes", 17);
    write_all(path("in.bin"), "abc");
    write_all(path("keep.bin"), precious);
    choose(invert);
    fill_paths(file("in.bin"), file("keep.bin"));
    replies = {false};
    widget<QPushButton>(id::encode)->click();
    QCOMPARE(
        boxes,
        QStringList{QStringLiteral("\"%1\" already exists. Replace it?").arg(file("keep.bin"))});
    QCOMPARE(kinds, QList<box_kind>{box_kind::question});
    QVERIFY(!dialog->job_in_progress());
    QCOMPARE(dialog->services().threads_running(), 0);
    QCOMPARE(read_all(path("keep.bin")), precious);
    QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
    QVERIFY(job_buttons_enabled());

    replies = {true};
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(read_all(path("keep.bin")), std::string("\x9e\x9d\x9c"));
    QCOMPARE(boxes.size(), 2);

    // The last job's own output, and a file the Save dialog confirmed: no question.
    boxes.clear();
    widget<QPushButton>(id::decode)->click();
    QVERIFY(wait_for_job());
    write_all(path("chosen.bin"), precious);
    answers = {file("chosen.bin")};
    widget<QPushButton>(id::browse_dest)->click();
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(boxes, QStringList());
    QCOMPARE(read_all(path("chosen.bin")), std::string("\x9e\x9d\x9c"));
  }

  // The worker thread cannot start (memory ran out): a warning says so and the dialog is
  // idle again, nothing touched.
  void thread_that_cannot_start() {
    write_all(path("in.bin"), "abc");
    choose(invert);
    fill_paths(file("in.bin"), file("out.bin"));
    dialog->services().set_thread_starter([](std::function<void()>) {
      throw std::system_error(std::make_error_code(std::errc::not_enough_memory));
    });
    widget<QPushButton>(id::encode)->click();
    QCOMPARE(
        boxes,
        QStringList{QString::fromStdString(shell_string_table(shell_string::no_memory_for_job))});
    QVERIFY(boxes.front().contains(QStringLiteral("memory ran out")));
    QCOMPARE(kinds, QList<box_kind>{box_kind::warning});
    QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
    QVERIFY(!dialog->ratio_timer_active());
    QVERIFY(!dialog->job_in_progress());
    QCOMPARE(dialog->services().threads_running(), 0);
    QCOMPARE(widget<QPushButton>(id::encode)->text(), QStringLiteral("&Encode"));
    QVERIFY(job_buttons_enabled());
    QVERIFY(!fs::exists(path("out.bin")));
  }

  // The password file dialog lists password files and, as a second choice, every file.
  void password_file_filter() {
    QCOMPARE(QString::fromStdString(shell_string_table(shell_string::password_filter) + ";;" +
                                    shell_string_table(shell_string::all_files_filter)),
             QStringLiteral("Password Files (*.PW);;All Files (*)"));
  }

  // zorvak FILE starts with FILE in the source box; the path rule applies as for typing.
  // The file a job is to replace stays whole until the job has succeeded: a Stop and a
  // failure leave it byte for byte, and the failure's box says so after the library's report.
  void an_old_destination_survives_a_stop_and_a_failure() {
    const int method = two_pass_method();
    if (method < 0) QSKIP("no two-pass encoder in this build");
    const std::string precious("precious \x00\xff bytes", 17);
    write_all(path("plain.bin"), std::string(300000, 'z'));
    write_all(path("old.bin"), precious);
    choose(method);
    fill_paths(file("plain.bin"), file("old.bin"));
    replies = {true};  // Replace it? Yes
    at_reset_box([this] { widget<QPushButton>(id::encode)->click(); });
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(boxes.front(),
             QStringLiteral("\"%1\" already exists. Replace it?").arg(file("old.bin")));
    QCOMPARE(text_of(id::status), QStringLiteral("Stopped; no output"));
    QCOMPARE(read_all(path("old.bin")), precious);
    QCOMPARE(
        std::distance(fs::directory_iterator(dir->path().toStdString()), fs::directory_iterator()),
        2);  // nothing partial beside them

    boxes.clear();
    kinds.clear();
    write_all(path("coded.lzari"), std::string(5000, '\x7f'));  // declares a length, then noise
    choose(lzari);
    fill_paths(file("coded.lzari"), file("old.bin"));
    widget<QPushButton>(id::decode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(kinds.count(box_kind::warning), 1);
    const QString box = boxes.back();
    QVERIFY2(box.startsWith(QStringLiteral("Error occured in Tarnel: ")), qPrintable(box));
    QVERIFY2(
        box.contains(QStringLiteral("\"%1\" was not written and the file of that name was left "
                                    "as it was")
                         .arg(file("old.bin"))),
        qPrintable(box));
    QCOMPARE(read_all(path("old.bin")), precious);
    QCOMPARE(text_of(id::ratio), QStringLiteral("\u2014"));  // a failed job has no ratio
    QCOMPARE(text_of(id::status), QStringLiteral("Failed; no output"));
  }

  // A job the runner would refuse is refused before any question about the destination.
  void refusals_come_before_the_replace_question() {
    write_all(path("in.txt"), "some text");
    write_all(path("out.bin"), "kept");
    for (const int method : {heading_compression, addsub}) {
      boxes.clear();
      kinds.clear();
      choose(method);
      fill_paths(QString(), QString());
      fill_paths(file("in.txt"), file("out.bin"));  // the latest event enables the buttons
      widget<QPushButton>(id::encode)->click();
      QVERIFY(wait_for_job());
      QCOMPARE(kinds, QList<box_kind>{box_kind::warning});
      QCOMPARE(read_all(path("out.bin")), std::string("kept"));
    }
  }

  // A destination that is a link replaces the file it names, as safely as a file; a device or
  // a FIFO is refused at once, before any job starts.
  void links_and_special_destinations() {
    write_all(path("in.bin"), "abc");
    write_all(path("target.bin"), "old");
    fs::create_symlink(path("target.bin"), path("link.bin"));
    choose(invert);
    fill_paths(file("in.bin"), file("link.bin"));
    replies = {true};
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    QVERIFY(fs::is_symlink(path("link.bin")));
    QCOMPARE(read_all(path("target.bin")), std::string("\x9e\x9d\x9c"));

    boxes.clear();
    QVERIFY(::mkfifo(path("fifo").c_str(), 0600) == 0);
    fill_paths(file("in.bin"), file("fifo"));
    widget<QPushButton>(id::encode)->click();
    QVERIFY(!dialog->job_in_progress());
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.front().contains(QStringLiteral("is not a regular file")),
             qPrintable(boxes.front()));
    QCOMPARE(text_of(id::status), QStringLiteral("Idle"));
    QVERIFY(job_buttons_enabled());
  }

  // A destination ending in .zvk gets the sealed container; a sealed file decodes whatever its
  // name and whatever method is selected, with its header's method, and the status says so.
  void sealed_files_in_the_dialog() {
    const std::string text = "sealed text, sealed text, sealed text\n";
    write_all(path("in.txt"), text);
    choose(lzss);
    fill_paths(file("in.txt"), file("in.zvk"));
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    const std::string sealed = read_all(path("in.zvk"));
    QVERIFY(sealed.size() > 40);
    QCOMPARE(sealed.substr(0, 4), std::string("\x89ZVK"));

    fs::rename(path("in.zvk"), path("renamed.bin"));
    choose(invert);
    fill_paths(file("renamed.bin"), file("back.txt"));
    widget<QPushButton>(id::decode)->click();
    QVERIFY(wait_for_job());
    QCOMPARE(read_all(path("back.txt")), text);
    QCOMPARE(widget<QComboBox>(id::method)->currentIndex(), lzss);
    QVERIFY2(text_of(id::status).contains(QStringLiteral("LZSS")), qPrintable(text_of(id::status)));
    QCOMPARE(kinds.count(box_kind::warning), 0);
  }

  // The file dialogs open in the source's folder; the Save dialog proposes the name the job
  // would give. A coded file given at start is set up to be decoded.
  void file_dialogs_and_a_coded_file_at_start() {
    write_all(path("notes.txt"), "notes");
    choose(lzss);
    fill_paths(file("notes.txt"), QString());
    QCOMPARE(dialog->proposed_path(CZorvakDlg::file_request::open_source), dir->path());
    QCOMPARE(dialog->proposed_path(CZorvakDlg::file_request::save_dest), file("notes.txt.lzss"));
    write_all(path("data.lzss"), "");
    fill_paths(file("data.lzss"), QString());
    QCOMPARE(dialog->proposed_path(CZorvakDlg::file_request::save_dest), file("data"));
    // A sealed file named without a suffix is not proposed as an encoding of itself.
    write_all(path("plain.txt"), "sealed");
    fill_paths(file("plain.txt"), file("archive.zvk"));
    widget<QPushButton>(id::encode)->click();
    QVERIFY(wait_for_job());
    fs::rename(path("archive.zvk"), path("archive.bin"));
    fill_paths(file("archive.bin"), QString());
    QCOMPARE(dialog->proposed_path(CZorvakDlg::file_request::save_dest), file("archive.bin.out"));

    choose(invert);
    fill_paths(QString(), QString());
    dialog->set_initial_source(file("data.lzss"));
    QCOMPARE(widget<QComboBox>(id::method)->currentIndex(), lzss);
    QCOMPARE(widget<QLineEdit>(id::dest)->text(), file("data"));
    QCOMPARE(dialog->focusWidget(), widget<QWidget>(id::decode));

    // A decoded name that exists is proposed too: Decode asks before replacing it, before any
    // work, and No leaves it as it was.
    write_all(path("same.txt"), "the old same.txt");
    write_all(path("same.txt.lzss"), "");
    fill_paths(QString(), QString());
    dialog->set_initial_source(file("same.txt.lzss"));
    QCOMPARE(widget<QLineEdit>(id::dest)->text(), file("same.txt"));
    boxes.clear();
    replies = {false};
    widget<QPushButton>(id::decode)->click();
    QCOMPARE(
        boxes,
        QStringList{QStringLiteral("\"%1\" already exists. Replace it?").arg(file("same.txt"))});
    QCOMPARE(read_all(path("same.txt")), std::string("the old same.txt"));

    // A name too long for the folder's filesystem is cut before the suffix the job adds.
    const std::string long_name(253, 'l');
    write_all(path(long_name.c_str()), "x");
    choose(lzss);
    fill_paths(file(long_name.c_str()), QString());
    const QString proposed = dialog->proposed_path(CZorvakDlg::file_request::save_dest);
    QCOMPARE(QFileInfo(proposed).fileName(),
             QString::fromStdString(std::string(250, 'l') + ".lzss"));
  }

  void start_with_a_file() {
    dialog->set_initial_source(file("given.txt"));
    QCOMPARE(widget<QLineEdit>(id::source)->text(), file("given.txt"));
    QCOMPARE(dialog->m_source, path("given.txt"));
    QVERIFY(!job_buttons_enabled());

    QProcess help;
    help.start(QStringLiteral(ZORVAK_DIALOG_PATH), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(10000));
    QCOMPARE(help.exitCode(), 0);
    QVERIFY(help.readAllStandardOutput().startsWith("Usage: zorvak [FILE]"));
    QProcess wrong;
    wrong.start(QStringLiteral(ZORVAK_DIALOG_PATH), {QStringLiteral("a"), QStringLiteral("b")});
    QVERIFY(wrong.waitForFinished(10000));
    QCOMPARE(wrong.exitCode(), 1);
    QVERIFY(wrong.readAllStandardError().contains("unexpected argument \"b\""));
  }
};

int main(int argc, char** argv) {
  CZorvakApp app(argc, argv);
  dialog_test test;
  return QTest::qExec(&test, argc, argv);
}

#include "dialog_test.moc"
