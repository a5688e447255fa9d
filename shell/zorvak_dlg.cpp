#include "shell/zorvak_dlg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcutEvent>
#include <QStyle>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/safe_output.h"
#include "files/seal.h"
#include "frame/job.h"
#include "frame/password_file.h"
#include "frame/strings.h"
#include "shell/about_dlg.h"
#include "shell/accessibility.h"
#include "shell/batch_window.h"
#include "shell/compare_window.h"
#include "shell/desktop_signals.h"
#include "shell/dialog_template.h"
#include "shell/fitting_label.h"
#include "shell/identify_window.h"
#include "shell/look.h"
#include "shell/password_box.h"
#include "shell/shell_strings.h"
#include "shell/zorvak_app.h"

namespace {

// The counters are repainted this often while a job runs: well above ten times a second,
// and far below the cost of one update per byte.
constexpr int display_period_ms = 40;

// The progress bar widget counts in int; a longer range is shown scaled to this many steps.
constexpr std::int64_t widest_exact_range = 1 << 30;

// A group box as dialog templates draw it: an etched frame whose top line runs through the
// middle of the caption. Its mnemonic moves the focus to the next tab stop after it.
class template_group_box : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const int top = metrics.height() / 2;
    const QRect frame = rect().adjusted(0, top, -2, -2);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.translated(1, 1));
    const int inset = dialog_unit::to_px_x(4);
    const QSize text = metrics.size(Qt::TextShowMnemonic, title());
    const QRect caption(inset, 0, text.width() + 4, metrics.height());
    painter.fillRect(caption, palette().color(QPalette::Window));
    style()->drawItemText(&painter, caption, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), title(), QPalette::WindowText);
  }

  bool event(QEvent* event) override {
    if (event->type() == QEvent::Shortcut) {
      for (QWidget* next = nextInFocusChain(); next && next != this;
           next = next->nextInFocusChain()) {
        if (next->isEnabled() && (next->focusPolicy() & Qt::TabFocus) &&
            next->window() == window()) {
          next->setFocus(Qt::ShortcutFocusReason);
          break;
        }
      }
      return true;
    }
    return QGroupBox::event(event);
  }
};

bool local_files(const QMimeData* data) {
  if (!data || !data->hasUrls()) return false;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return true;
  return false;
}

QString text_of(const std::string& text) {
  return QString::fromStdString(text);
}

// A progress range no job sets: the runner replaces it once the job has passed its checks.
constexpr std::int64_t unstarted_upper = -1;

}  // namespace

std::optional<std::string> ratio_text(std::int64_t length, std::int64_t written) {
  if (length == 0) return std::nullopt;
  const float ratio = static_cast<float>(length - written) / static_cast<float>(length) * 100.0f;
  char text[64];
  std::snprintf(text, sizeof text, "%g%%", static_cast<double>(ratio));
  return std::string(text);
}

std::string final_ratio_text(std::int64_t length, std::int64_t written) {
  if (auto text = ratio_text(length, written)) return *text;
  return written == 0 ? "0%" : "\u2014";
}

CZorvakDlg::CZorvakDlg(QWidget* parent)
    : QDialog(parent),
      m_hIcon(application_icon()),
      services_(*this),
      choose_file_([this](QWidget* parent, file_request request) {
        return ask_file(parent, request, proposed_path(request));
      }) {
  install_accessibility();
  create_controls();
  on_init_dialog();
  connect_events();
}

CZorvakDlg::~CZorvakDlg() {
  on_destroy();
}

// Template 102 at its geometry, every control in creation and so in tab order.
void CZorvakDlg::create_controls() {
  const dialog_template& form = main_dialog_template();
  setWindowTitle(QString::fromUtf8(form.caption));
  setFont(dialog_font());
  // No maximise box: the dialog's size is fixed, and window managers offer none for a window
  // whose least and greatest sizes are equal (one that did would only leave the controls in
  // a corner of a larger, empty window).
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(dialog_unit::to_px_x(form.width), dialog_unit::to_px_y(form.height));
  setAcceptDrops(true);

  QLabel* pending_label = nullptr;  // a label names the control that follows it
  for (const control_template& item : form.controls) {
    const QString caption = QString::fromUtf8(item.caption);
    QRect rect = dialog_unit::to_px(item.x, item.y, item.width, item.height);
    QWidget* widget = nullptr;
    switch (item.kind) {
      case control_kind::group_box:
        widget = new template_group_box(caption, this);
        break;
      case control_kind::label: {
        auto* label =
            item.style & style_fit ? new fitting_label(caption, this) : new QLabel(caption, this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment((item.style & style_right ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::AlignVCenter);
        if (item.style & style_sunken) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (caption.contains(u'&')) pending_label = label;
        widget = label;
        break;
      }
      case control_kind::text_box: {
        auto* box = new QLineEdit(this);
        box->setAcceptDrops(false);  // every drop reaches the dialog and its zones
        widget = box;
        break;
      }
      case control_kind::push_button: {
        auto* button = new QPushButton(caption, this);
        if (item.style & style_default) button->setDefault(true);
        widget = button;
        break;
      }
      case control_kind::drop_down_list: {
        auto* list = new QComboBox(this);
        // The template's height holds the closed field and the list that drops down (styles
        // that open the list over the field, as Fusion does, show it whole).
        const int field = dialog_unit::to_px_y(drop_down_field_height);
        const int line = list->fontMetrics().height();
        list->setMaxVisibleItems(std::max(2, (rect.height() - field) / std::max(1, line)));
        rect.setHeight(field);
        widget = list;
        break;
      }
      case control_kind::password_box:
        widget = new password_box(this);
        break;
      case control_kind::progress_bar: {
        auto* bar = new QProgressBar(this);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        widget = bar;
        break;
      }
      case control_kind::icon:
        break;
    }
    if (!widget) continue;
    widget->setGeometry(rect);
    if (item.id != control_id::none) widget->setObjectName(QString::number(item.id));
    if (pending_label && widget != pending_label) {
      pending_label->setBuddy(widget);
      pending_label = nullptr;
    }
  }

  // A caption a little too wide for its rectangle is set a little closer rather than cut.
  for (const control_template& item : form.controls) {
    if (item.kind != control_kind::label || (item.style & style_fit) || !*item.caption) continue;
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      if (label->text() == QString::fromUtf8(item.caption))
        fit_caption(label, dialog_unit::to_px_x(item.width));
  }

  // The controls the handlers reach by member.
  m_ratio = qobject_cast<QLabel*>(control(control_id::ratio));
  m_status = qobject_cast<QLabel*>(control(control_id::status));
  m_progress = qobject_cast<QProgressBar*>(control(control_id::progress));
  m_read = qobject_cast<QLabel*>(control(control_id::read));
  m_written = qobject_cast<QLabel*>(control(control_id::written));
  m_method = qobject_cast<QComboBox*>(control(control_id::method));
  source_box_ = qobject_cast<QLineEdit*>(control(control_id::source));
  dest_box_ = qobject_cast<QLineEdit*>(control(control_id::dest));
  password_box_ = qobject_cast<password_box*>(control(control_id::password));
  encode_button_ = qobject_cast<QPushButton*>(control(control_id::encode));
  decode_button_ = qobject_cast<QPushButton*>(control(control_id::decode));
  password_file_button_ = qobject_cast<QPushButton*>(control(control_id::password_file));
}

QWidget* CZorvakDlg::control(int id) const {
  return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CZorvakDlg::on_init_dialog() {
  // The method list's entries, and the (empty) members into the boxes.
  for (const method_entry& entry : method_table()) m_method->addItem(QString::fromUtf8(entry.text));
  update_data(false);

  // The system menu, with the About item after a separator. The window manager owns the
  // title bar's menu, so this one opens on a right click in the dialog.
  system_menu_ = new QMenu(this);
  system_menu_->addAction(tr("Mi&nimize"))->setData(minimise_command);
  system_menu_->addAction(tr("&Close"))->setData(close_command);
  system_menu_->addSeparator();
  compare_action_ = system_menu_->addAction(tr("Compare &Methods..."));
  compare_action_->setData(compare_command);
  compare_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  compare_action_->setShortcutContext(Qt::WindowShortcut);
  addAction(compare_action_);  // the shortcut works while the menu is closed
  identify_action_ = system_menu_->addAction(tr("I&dentify Method..."));
  identify_action_->setData(identify_command);
  identify_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
  identify_action_->setShortcutContext(Qt::WindowShortcut);
  addAction(identify_action_);
  system_menu_->addAction(tr("Code Several F&iles..."))->setData(batch_command);
  show_output_action_ = system_menu_->addAction(tr("Open Containing &Folder"));
  show_output_action_->setData(show_output_command);
  show_output_action_->setEnabled(false);  // until a job has written its output
  const std::string about_item = string_table(string_id::about_menu_item);
  if (!about_item.empty()) {
    system_menu_->addSeparator();
    system_menu_->addAction(text_of(about_item))->setData(about_command);
  }

  setWindowIcon(m_hIcon);

  m_method->setCurrentIndex(6);  // "LZSS", before the list's events are connected
  m_method->installEventFilter(this);

  for (int id : tooltip_controls()) control(id)->setToolTip(text_of(string_table(id)));
  describe_main_dialog(this);

  password_box_->setEnabled(false);
  password_file_button_->setEnabled(false);
  encode_button_->setEnabled(false);
  decode_button_->setEnabled(false);

  ratio_timer_.setInterval(ratio_timer_period_ms);
  display_timer_.setInterval(display_period_ms);
  source_box_->setFocus(Qt::OtherFocusReason);
}

// The event table: every message, notification and command the dialog handles, in one place.
void CZorvakDlg::connect_events() {
  connect(system_menu_, &QMenu::triggered, this,
          [this](QAction* action) { on_sys_command(action->data().toInt()); });
  connect(qobject_cast<QPushButton*>(control(control_id::browse_source)), &QPushButton::clicked,
          this, &CZorvakDlg::on_browse_source);
  connect(qobject_cast<QPushButton*>(control(control_id::browse_dest)), &QPushButton::clicked, this,
          &CZorvakDlg::on_browse_dest);
  connect(m_method, &QComboBox::activated, this, &CZorvakDlg::on_method_changed);
  connect(password_file_button_, &QPushButton::clicked, this, &CZorvakDlg::on_password_file);
  connect(encode_button_, &QPushButton::clicked, this, &CZorvakDlg::on_encode);
  connect(decode_button_, &QPushButton::clicked, this, &CZorvakDlg::on_decode);
  connect(source_box_, &QLineEdit::textChanged, this, &CZorvakDlg::on_source_changed);
  connect(dest_box_, &QLineEdit::textChanged, this, &CZorvakDlg::on_dest_changed);
  connect(password_box_, &password_box::edited, this, &CZorvakDlg::on_password_changed);
  connect(&ratio_timer_, &QTimer::timeout, this, &CZorvakDlg::on_timer);
  connect(&display_timer_, &QTimer::timeout, this, &CZorvakDlg::refresh_display);
  connect(&services_, &qt_window_services::thread_finished, this, &CZorvakDlg::on_job_finished);
  connect(qobject_cast<QPushButton*>(control(control_id::ok)), &QPushButton::clicked, this,
          &CZorvakDlg::on_ok);
  connect(qobject_cast<QPushButton*>(control(control_id::help)), &QPushButton::clicked, this,
          &CZorvakDlg::on_help);
}

void CZorvakDlg::update_data(bool save) {
  if (save) {
    m_source = source_box_->text().toStdString();
    m_dest = dest_box_->text().toStdString();
    m_password = password_box_->bytes();
    return;
  }
  // A box is set only when its text differs, so an unchanged box raises no change event.
  exchanging_ = true;
  path_changed_in_exchange_ = false;
  if (source_box_->text().toStdString() != m_source) source_box_->setText(text_of(m_source));
  if (dest_box_->text().toStdString() != m_dest) dest_box_->setText(text_of(m_dest));
  if (password_box_->bytes() != m_password) password_box_->set_bytes(m_password);
  exchanging_ = false;
  if (path_changed_in_exchange_) path_rule();
}

void CZorvakDlg::on_sys_command(int command) {
  if ((command & 0xFFF0) == about_command) {
    CAboutDlg about(this);
    about.exec();
  } else if (command == compare_command) {
    on_compare();
  } else if (command == identify_command) {
    on_identify();
  } else if (command == batch_command) {
    open_batch_window();
  } else if (command == show_output_command) {
    if (!shown_output_.empty() &&
        !desktop_signals::show_in_folder(QString::fromStdString(shown_output_)))
      services_.warning_box(fill_text(shell_string_table(shell_string::folder_not_shown),
                                      {directory_of(shown_output_)}));
  } else if (command == minimise_command) {
    showMinimized();
  } else if (command == close_command) {
    reject();
  }
}

void CZorvakDlg::on_destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  naming_.release();
  if (auto* app = CZorvakApp::instance()) app->quit_help();
  // A comparison does not outlive the dialog: its methods are stopped and have ended.
  for (const QPointer<compare_window>& window : compare_windows_)
    if (window) window->stop_and_wait();
  for (const QPointer<identify_window>& window : identify_windows_)
    if (window) window->stop_and_wait();
}

void CZorvakDlg::done(int result) {
  if (job_in_progress_) {
    // Close, Escape or the close box during a job: stop it first, if the user agrees, and
    // close once it has ended and its incomplete destination is gone.
    if (close_pending_ || asking_close_) return;
    if (!naming_.hold()) {
      // The output is in place already: the question says so rather than promise to keep
      // the old file.
      if (!services_.question_box(fill_text(
              services_.load_string(shell_string::close_after_naming_question), {job_dest_})))
        return;
      if (job_in_progress_) {
        close_pending_ = true;
        close_result_ = result;
        return;
      }
    } else {
      // While the question is open the job cannot name its output, and its end waits for
      // the answer: a Yes always finds the old file whole.
      asking_close_ = true;
      const bool yes = services_.question_box(services_.load_string(shell_string::close_question));
      asking_close_ = false;
      if (yes) {
        close_pending_ = true;
        close_result_ = result;
        on_stop();
      }
      naming_.release();
      if (finished_while_asking_) {
        finished_while_asking_ = false;
        on_job_finished();  // closes the window after a Yes
      }
      return;
    }
  }
  on_destroy();
  QDialog::done(result);
}

void CZorvakDlg::on_ok() {
  update_data(true);
  accept();
}

void CZorvakDlg::on_help() {
  if (auto* app = CZorvakApp::instance()) app->on_help(this);
}

batch_window* CZorvakDlg::open_batch_window() {
  auto* window = new batch_window(m_method->currentIndex(), this);
  window->show();
  return window;
}

QList<compare_window*> CZorvakDlg::compare_windows() const {
  QList<compare_window*> open;
  for (const QPointer<compare_window>& window : compare_windows_)
    if (window && window->isVisible()) open << window;
  return open;
}

QList<identify_window*> CZorvakDlg::identify_windows() const {
  QList<identify_window*> open;
  for (const QPointer<identify_window>& window : identify_windows_)
    if (window && window->isVisible()) open << window;
  return open;
}

std::string CZorvakDlg::source_refusal(int needs_source, int unreadable) {
  update_data(true);
  if (m_source.empty()) return shell_string_table(needs_source);
  // A file that cannot be read is named here, at once.
  const int file = ::open(m_source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat info {};
  std::string why;
  if (file < 0 || ::fstat(file, &info) != 0)
    why = std::strerror(errno);
  else if (!S_ISREG(info.st_mode))
    why = shell_string_table(shell_string::not_a_regular_file);
  if (file >= 0) ::close(file);
  if (why.empty()) return {};
  return fill_text(shell_string_table(unreadable), {m_source, why});
}

void CZorvakDlg::on_compare() {
  if (const std::string refusal =
          source_refusal(shell_string::compare_needs_source, shell_string::compare_unreadable);
      !refusal.empty()) {
    services_.warning_box(refusal);
    return;
  }

  const QString source = QFileInfo(text_of(m_source)).absoluteFilePath();
  compare_windows_.removeAll(nullptr);
  for (compare_window* open : compare_windows()) {
    if (open->source() != source) continue;
    open->raise();
    open->activateWindow();
    return;
  }
  auto* window = new compare_window(source, this);
  connect(window, &compare_window::method_chosen, this, &CZorvakDlg::on_compared_method_chosen);
  compare_windows_ << window;
  window->show();
  window->start();
}

void CZorvakDlg::on_identify() {
  if (const std::string refusal =
          source_refusal(shell_string::identify_needs_source, shell_string::identify_unreadable);
      !refusal.empty()) {
    services_.warning_box(refusal);
    return;
  }
  const QString source = QFileInfo(text_of(m_source)).absoluteFilePath();
  identify_windows_.removeAll(nullptr);
  for (identify_window* open : identify_windows()) {
    if (open->source() != source) continue;
    open->raise();
    open->activateWindow();
    return;
  }
  // The password ciphers are tried with the password the box holds, if any; it goes no
  // further than the trial decodes in this process.
  auto* window = new identify_window(source, m_password, this);
  connect(window, &identify_window::method_chosen, this, &CZorvakDlg::on_identified_method_chosen);
  identify_windows_ << window;
  window->show();
  window->start();
}

bool CZorvakDlg::choose_method(int index, const QString& alias, const QString& name) {
  // The method list shows the running job's method until it ends.
  if (job_in_progress_) {
    services_.warning_box(fill_text(shell_string_table(shell_string::compare_choice_during_job),
                                    {name.toStdString()}));
    return false;
  }
  // The row's index is the list's own (headings included); the alias confirms it is the same
  // entry, and a worker of another version that numbers its list differently is matched by
  // its alias.
  MethodIndex chosen = -1;
  const method_entry* entry = find_method(index);
  if (entry && !entry->is_heading() && alias == QString::fromUtf8(entry->alias))
    chosen = index;
  else if (const MethodIndex by_alias = method_by_name(alias.toStdString());
           by_alias >= 0 && !method_table()[by_alias].is_heading())
    chosen = by_alias;
  if (chosen < 0) {
    services_.warning_box(
        fill_text(shell_string_table(shell_string::compared_method_unknown), {name.toStdString()}));
    return false;
  }
  m_method->setCurrentIndex(chosen);
  on_method_changed();  // as a choice made in the list
  raise();
  activateWindow();
  return true;
}

void CZorvakDlg::on_compared_method_chosen(int index, const QString& alias, const QString& name) {
  if (choose_method(index, alias, name)) m_method->setFocus(Qt::OtherFocusReason);
}

void CZorvakDlg::on_identified_method_chosen(int index, const QString& alias, const QString& name) {
  if (!choose_method(index, alias, name)) return;
  // Decode is next; while no destination is named it cannot be pressed, and the box that
  // needs one has the focus instead.
  if (decode_button_->isEnabled())
    decode_button_->setFocus(Qt::OtherFocusReason);
  else
    dest_box_->setFocus(Qt::OtherFocusReason);
}

QString CZorvakDlg::ask_file(QWidget* parent, file_request request, const QString& start) {
  switch (request) {
    case file_request::open_source:
      return QFileDialog::getOpenFileName(parent, QString(), start);
    case file_request::save_dest:
      return QFileDialog::getSaveFileName(parent, QString(), start);  // asks before overwriting
    case file_request::open_password:
      return QFileDialog::getOpenFileName(
          parent, QString(), start,
          text_of(shell_string_table(shell_string::password_filter) + ";;" +
                  shell_string_table(shell_string::all_files_filter)));
  }
  return {};
}

QString CZorvakDlg::proposed_path(file_request request) {
  update_data(true);
  if (m_source.empty()) return {};
  const QFileInfo source(text_of(m_source));
  const QString folder = source.absolutePath();
  if (request != file_request::save_dest) return folder;
  if (source.fileName().isEmpty()) return folder;
  // A coded source proposes its decoded name; any other the name its encoding would have.
  const file_kind kind = identify_file(m_source);
  const QString name = source.fileName();
  const QString suffix = kind.method >= 0 ? text_of(method_suffix(kind.method)) : QString();
  const QString sealed_suffix = QString::fromLatin1(seal_suffix);
  if (kind.sealed && name.endsWith(sealed_suffix) && name.size() > sealed_suffix.size())
    return folder + u'/' + name.left(name.size() - sealed_suffix.size());
  if (!suffix.isEmpty() && name.endsWith(suffix) && name.size() > suffix.size())
    return folder + u'/' + name.left(name.size() - suffix.size());
  // A sealed file whose name tells nothing: its decoded bytes get a name of their own.
  if (kind.sealed) return fitted_name(folder, name, QStringLiteral(".out"));
  const method_entry* entry = find_method(m_method->currentIndex());
  if (!entry || entry->is_heading()) return folder + u'/' + name;
  return fitted_name(folder, name, text_of(method_suffix(m_method->currentIndex())));
}

QString CZorvakDlg::fitted_name(const QString& folder, const QString& name, const QString& suffix) {
  // A name longer than the folder's filesystem takes is cut before its suffix, so that the
  // Save dialog and the job get a name that can be made.
  long most = ::pathconf(folder.toLocal8Bit().constData(), _PC_NAME_MAX);
  if (most <= 0) most = NAME_MAX;
  QString stem = name;
  while (!stem.isEmpty() && (stem + suffix).toUtf8().size() > most) stem.chop(1);
  if (stem.size() > 0 && stem.at(stem.size() - 1).isHighSurrogate()) stem.chop(1);
  return folder + u'/' + stem + suffix;
}

void CZorvakDlg::on_browse_source() {
  const QString path = choose_file_(this, file_request::open_source);
  if (path.isEmpty()) return;
  m_source = path.toStdString();
  update_data(false);
}

void CZorvakDlg::on_browse_dest() {
  const QString path = choose_file_(this, file_request::save_dest);
  if (path.isEmpty()) return;
  m_dest = path.toStdString();
  confirmed_dest_ = m_dest;  // the Save dialog has asked before replacing it
  update_data(false);
}

void CZorvakDlg::on_method_changed() {
  const QString text = m_method->currentText();
  set_rule_enabling(!text.startsWith(u'-'));
  const bool password = text == QStringLiteral("Add/Sub") || text == QStringLiteral("XOR");
  password_box_->setEnabled(password);
  password_file_button_->setEnabled(password);
}

void CZorvakDlg::on_password_file() {
  const QString path = choose_file_(this, file_request::open_password);
  if (path.isEmpty()) return;
  std::string password;
  if (!read_password_file(path.toStdString(), password)) {
    const int number = errno;
    services_.warning_box(fill_text(string_table(string_id::password_file_unreadable),
                                    {path.toStdString(), std::strerror(number)}));
    return;
  }
  // The password rule is not applied: the enabling stays until the box is next edited.
  m_password = password;
  update_data(false);
}

void CZorvakDlg::on_encode() {
  if (job_in_progress_ && job_button_ == encode_button_) return on_stop();
  start_job(job_direction::encode);
}
void CZorvakDlg::on_decode() {
  if (job_in_progress_ && job_button_ == decode_button_) return on_stop();
  start_job(job_direction::decode);
}

void CZorvakDlg::set_initial_source(const QString& path) {
  m_source = path.toStdString();
  update_data(false);
  // A coded file is opened to be decoded: its method is chosen and Decode has the focus.
  const file_kind kind = identify_file(m_source);
  if (kind.method < 0) return;
  m_method->setCurrentIndex(kind.method);
  on_method_changed();
  if (m_dest.empty()) {
    // A decoded name that exists is proposed all the same: Decode then asks before it
    // replaces the file, before any work.
    const QString proposed = proposed_path(file_request::save_dest);
    if (!proposed.isEmpty()) {
      m_dest = proposed.toStdString();
      update_data(false);
    }
  }
  if (decode_button_->isEnabled()) decode_button_->setFocus(Qt::OtherFocusReason);
}

file_job_request CZorvakDlg::job_request(job_direction direction) {
  file_job_request request;
  request.direction = direction;
  // The dialog names files: a source typed as "-" is the file of that name.
  request.source = m_source == "-" ? "./-" : m_source;
  request.method = m_method->currentIndex();
  // A sealed file says how it was coded: its header's method is used, and the status says so.
  request.header_method_wins = true;
  request.output = output_target::path;
  request.output_path = m_dest;
  request.seal = direction == job_direction::encode && m_dest.size() > std::strlen(seal_suffix) &&
                 m_dest.ends_with(seal_suffix);
  // A link is followed to the file it names, which is replaced as safely as a file would be;
  // a device or a FIFO could hold the job in a write that Stop cannot end, so it is refused.
  request.follow_symlink = true;
  request.special_output = false;
  request.password_text = m_password;
  request.advice.replace = services_.load_string(shell_string::advice_replace);
  request.advice.name_output = services_.load_string(shell_string::advice_other_dest);
  request.advice.give_method = services_.load_string(shell_string::advice_choose_method);
  request.advice.seal_to_device = request.advice.name_output;
  request.advice.directory = services_.load_string(shell_string::advice_folder_source);
  request.advice.special_source = services_.load_string(shell_string::advice_special_source);
  request.read_label = &read_count_;
  request.written_label = &written_count_;
  request.progress_bar = &progress_;
  request.stop = &stop_flag_;
  request.window = &services_;
  request.length_label = &input_length_;
  request.naming = &naming_;
  return request;
}

bool CZorvakDlg::may_replace_destination() {
  struct stat dest {};
  if (m_dest == confirmed_dest_) return true;
  if (last_output_.valid && ::stat(m_dest.c_str(), &dest) == 0 &&
      last_output_.device == dest.st_dev && last_output_.inode == dest.st_ino)
    return true;
  if (!services_.question_box(
          fill_text(services_.load_string(shell_string::replace_question), {m_dest})))
    return false;
  confirmed_dest_ = m_dest;
  return true;
}

namespace {

// A message as the dialog shows it: every sentence of it begins with a capital letter (the
// file layer's messages begin in lower case, as a command line puts its name before them).
std::string as_sentences(std::string text) {
  bool starts = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (starts && c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - 'a' + 'A');
    if (c == '"') {
      // A quoted name is left as it is, and the sentence has begun.
      const auto close = text.find('"', i + 1);
      if (close == std::string::npos) break;
      i = close;
      starts = false;
      continue;
    }
    // An ellipsis (the "..." buttons) ends no sentence.
    const bool ellipsis =
        c == '.' && ((i > 0 && text[i - 1] == '.') || (i + 1 < text.size() && text[i + 1] == '.'));
    if (ellipsis)
      starts = false;
    else if (c == '.' || c == '\n' || c == '!' || c == '?')
      starts = c == '\n' || (i + 1 < text.size() && text[i + 1] == ' ') || i + 1 == text.size();
    else if (c != ' ')
      starts = false;
  }
  return text;
}

}  // namespace

std::string CZorvakDlg::failure_text(const file_job_result& result) const {
  return as_sentences(failure_words(result));
}

std::string CZorvakDlg::failure_words(const file_job_result& result) const {
  // An open failure in the dialog's own words: the fixed text, then the file and the reason.
  if (result.fault == file_fault::source_open || result.fault == file_fault::dest_open)
    return string_table(string_id::unable_to_open) + " " +
           fill_text(
               string_table(result.fault == file_fault::source_open ? string_id::source_open_failed
                                                                    : string_id::dest_open_failed),
               {result.fault_path(), std::strerror(result.fault_errno)});
  std::string text;
  // The library's own report comes first; the file layer then names the file and tells what
  // became of the output.
  if (result.outcome.result == job_outcome::kind::coding_failed) text = result.outcome.message;
  for (const std::string& message : result.messages) {
    if (!text.empty() && text.back() != '\n') text += "\n";
    text += message;
  }
  return text;
}

void CZorvakDlg::start_job(job_direction direction) {
  if (job_in_progress_) return;  // one job at a time: the frame has one set of state
  update_data(true);
  if (m_dest.empty()) {
    services_.warning_box(services_.load_string(shell_string::dest_needed));
    return;
  }
  // Everything the job would refuse is told before any question about the destination.
  auto job = std::make_shared<file_job>(job_request(direction));
  if (!job->prepare()) {
    if (!job->result().needs_consent) {
      services_.warning_box(failure_text(job->result()));
      return;
    }
    if (!may_replace_destination()) return;
    job->allow_replace();
    if (!job->result().messages.empty()) {
      services_.warning_box(failure_text(job->result()));
      return;
    }
  }

  // The job's own counts start from nothing; the labels keep the last job's counts until this
  // one reads and writes, and the bar keeps its state until the job has passed its checks.
  read_count_.set(0);
  written_count_.set(0);
  progress_.set_range(0, unstarted_upper);
  job_dest_ = m_dest;
  stop_requested_ = false;
  stop_flag_.store(false);
  naming_.reset();
  finished_result_ = file_job_result{};

  const bool encode = direction == job_direction::encode;
  services_.send_status(encode ? string_id::encoding : string_id::decoding);
  services_.set_timer(ratio_timer_id, ratio_timer_period_ms);
  job_in_progress_ = true;
  job_clock_.start();
  job_button_ = encode ? encode_button_ : decode_button_;
  // The button that started the job becomes its Stop button and keeps the focus; Return in a
  // box no longer presses it.
  job_button_->setText(text_of(services_.load_string(shell_string::stop_caption)));
  encode_button_->setDefault(false);
  apply_enabling();
  display_timer_.start();

  services_.begin_thread([this, job] {
    job->run();
    finished_result_ = job->result();
  });
}

void CZorvakDlg::on_stop() {
  if (!job_in_progress_) return;
  stop_requested_ = true;
  // This job alone: a comparison running beside it goes on.
  stop_flag_.store(true);
}

void CZorvakDlg::end_job_display() {
  display_timer_.stop();
  refresh_display();
  job_in_progress_ = false;
  QPushButton* button = job_button_;
  job_button_ = nullptr;
  const dialog_template& form = main_dialog_template();
  for (const control_template& item : form.controls) {
    if (item.id == control_id::encode) encode_button_->setText(QString::fromUtf8(item.caption));
    if (item.id == control_id::decode) decode_button_->setText(QString::fromUtf8(item.caption));
  }
  encode_button_->setDefault(true);
  apply_enabling();
  if (button && button->isEnabled())
    button->setFocus(Qt::OtherFocusReason);
  else if (!focusWidget() || !focusWidget()->isEnabled())
    source_box_->setFocus(Qt::OtherFocusReason);
}

void CZorvakDlg::on_job_finished() {
  if (asking_close_) {
    finished_while_asking_ = true;
    return;
  }
  const file_job_result result = std::move(finished_result_);
  // A job that failed before the engine ran (its destination could not be made) has not put
  // the status and timer 2 back itself.
  if (ratio_timer_.isActive()) {
    stop_timer(ratio_timer_id);
    on_set_status(string_id::idle);
  }
  const job_outcome& outcome = result.outcome;
  // The runner sets the bar's range once the job has passed its checks: only such a job has
  // a ratio of its own.
  const bool started = progress_.upper() >= progress_.lower();
  const bool stopped = outcome.result == job_outcome::kind::stopped;
  const bool failed = result.status != 0;
  // A job that wrote no output has no ratio: a dash says so.
  if (failed)
    m_ratio->setText(QStringLiteral("\u2014"));
  else if (started)
    m_ratio->setText(text_of(final_ratio_text(input_length_.value(), written_count_.value())));
  last_output_ = {};
  std::string failure;
  if (stopped) {
    on_set_status(shell_string::stopped_status);
  } else if (failed) {
    failure = failure_text(result);
    on_set_status(result.output_written ? shell_string::failed_kept_status
                                        : shell_string::failed_status);
  } else {
    struct stat written {};
    if (::stat(job_dest_.c_str(), &written) == 0 && S_ISREG(written.st_mode))
      last_output_ = {static_cast<std::uint64_t>(written.st_dev),
                      static_cast<std::uint64_t>(written.st_ino), true};
    if (result.method_from_header) {
      m_method->setCurrentIndex(result.method);
      on_method_changed();
      m_status->setText(text_of(fill_text(services_.load_string(shell_string::sealed_method_status),
                                          {method_table()[result.method].text})));
    }
  }
  end_job_display();
  show_output_action_->setEnabled(last_output_.valid);
  shown_output_ = last_output_.valid ? job_dest_ : std::string();
  announce_end(stopped, failed, failure);
  // The box comes once the dialog is idle again: its buttons no longer read Stop.
  if (!failure.empty()) services_.warning_box(failure);
  if (close_pending_) {
    close_pending_ = false;
    done(close_result_);
  }
}

void CZorvakDlg::announce_end(bool stopped, bool failed, const std::string& failure) {
  if (shown_progress_ >= 0) desktop_signals::show_progress(0, false);
  shown_progress_ = -1;
  // A long job that ends while the user is elsewhere is announced by the desktop.
  if (!job_clock_.isValid() || job_clock_.elapsed() < desktop_signals::notify_after_ms ||
      isActiveWindow())
    return;
  QString summary, body;
  if (stopped) {
    summary = tr("Zorvak: job stopped");
    body = tr("Nothing was written.");
  } else if (failed) {
    summary = tr("Zorvak: job failed");
    body = text_of(failure).section(u'\n', 0, 0);
  } else {
    summary = tr("Zorvak: job done");
    body = tr("\"%1\" is written.").arg(QFileInfo(text_of(job_dest_)).fileName());
  }
  desktop_signals::notify(summary, body);
}

void CZorvakDlg::on_thread_not_started() {
  finished_result_ = file_job_result{};
  end_job_display();
}

void CZorvakDlg::on_drop_files(QPoint point, const QStringList& paths) {
  if (paths.isEmpty() || job_in_progress_) return;
  const std::string first = paths.front().toStdString();
  if (source_drop_zone.contains(point)) {
    m_source = first;
    update_data(false);
  } else if (dest_drop_zone.contains(point)) {
    m_dest = first;
    update_data(false);
  } else {
    services_.warning_box(services_.load_string(string_id::drop_outside));
  }
  update_data(true);
  path_rule();
}

void CZorvakDlg::on_source_changed() {
  path_rule();
}
void CZorvakDlg::on_dest_changed() {
  path_rule();
}

void CZorvakDlg::path_rule() {
  if (exchanging_) {
    path_changed_in_exchange_ = true;
    return;
  }
  update_data(true);
  set_rule_enabling(!m_source.empty() && !m_dest.empty());
}

int CZorvakDlg::on_set_status(int string_id) {
  m_status->setText(text_of(services_.load_string(string_id)));
  return string_id;
}

void CZorvakDlg::on_password_changed() {
  if (!password_box_->isEnabled()) return;
  update_data(true);
  set_rule_enabling(!m_password.empty());
}

void CZorvakDlg::on_timer() {
  // A tick already queued when the job ended.
  const QString status = m_status->text();
  if (status == text_of(string_table(string_id::idle))) return;
  for (int after_job : {shell_string::stopped_status, shell_string::failed_status,
                        shell_string::failed_kept_status})
    if (status == text_of(shell_string_table(after_job))) return;
  // The running job's own counts, which its labels show: 0 until it has read and written.
  const std::int64_t written = written_count_.value();
  const std::int64_t read = read_count_.value();
  if (read == 0 || written == 0) return;
  if (auto text = ratio_text(input_length_.value(), written)) m_ratio->setText(text_of(*text));
}

void CZorvakDlg::start_timer(int timer_id, int period_ms) {
  if (timer_id != ratio_timer_id) return;
  ratio_timer_.start(period_ms);
}

void CZorvakDlg::stop_timer(int timer_id) {
  if (timer_id != ratio_timer_id) return;
  ratio_timer_.stop();
}

void CZorvakDlg::set_rule_enabling(bool enabled) {
  rule_enabling_ = enabled;
  apply_enabling();
}

void CZorvakDlg::apply_enabling() {
  // During a job the boxes show what it is coding: they can be read and copied from, not
  // changed, and look as they always do. The browse buttons, which could only change them,
  // are unavailable.
  source_box_->setReadOnly(job_in_progress_);
  dest_box_->setReadOnly(job_in_progress_);
  password_box_->setReadOnly(job_in_progress_);
  for (int id : {control_id::browse_source, control_id::browse_dest})
    control(id)->setEnabled(!job_in_progress_);
  password_file_button_->setEnabled(!job_in_progress_ && password_box_->isEnabled());
  if (job_in_progress_) {
    // Only the Stop button can be pressed: one job runs at a time.
    encode_button_->setEnabled(job_button_ == encode_button_);
    decode_button_->setEnabled(job_button_ == decode_button_);
    return;
  }
  encode_button_->setEnabled(rule_enabling_);
  decode_button_->setEnabled(rule_enabling_);
}

void CZorvakDlg::refresh_display() {
  bool changed = false;
  // A label keeps the last job's count until this job's first read or write replaces it.
  if (read_count_.value() != 0) {
    const QString read = text_of(read_count_.text());
    if (m_read->text() != read) {
      m_read->setText(read);
      changed = true;
    }
  }
  if (written_count_.value() != 0) {
    const QString written = text_of(written_count_.text());
    if (m_written->text() != written) {
      m_written->setText(written);
      changed = true;
    }
  }
  if (changed) ++display_repaints_;

  const std::int64_t lower = progress_.lower();
  if (progress_.upper() < lower) return;  // the job has not set its range yet
  const std::int64_t span = progress_.upper() - lower;
  const std::int64_t offset =
      std::clamp<std::int64_t>(progress_.position() - lower, 0, std::max<std::int64_t>(span, 0));
  // The taskbar entry follows the bar, a few times a second.
  if (job_in_progress_ && span > 0 &&
      (!progress_clock_.isValid() || progress_clock_.elapsed() >= 250)) {
    const double fraction = static_cast<double>(offset) / static_cast<double>(span);
    if (fraction != shown_progress_) desktop_signals::show_progress(fraction, true);
    shown_progress_ = fraction;
    progress_clock_.start();
  }
  if (span <= 0) {
    // An empty range shows an empty bar (the widget would show a busy indicator for 0 to 0).
    if (shown_range_ != 0) m_progress->setRange(0, 1), shown_range_ = 0;
    m_progress->setValue(0);
  } else if (span <= widest_exact_range) {
    if (shown_range_ != span) m_progress->setRange(0, static_cast<int>(span)), shown_range_ = span;
    m_progress->setValue(static_cast<int>(offset));
  } else {
    if (shown_range_ != widest_exact_range)
      m_progress->setRange(0, static_cast<int>(widest_exact_range)),
          shown_range_ = widest_exact_range;
    m_progress->setValue(
        static_cast<int>(static_cast<long double>(offset) * widest_exact_range / span));
  }
}

bool CZorvakDlg::eventFilter(QObject* watched, QEvent* event) {
  // The method list keeps its look during a job but does not change: the keys and clicks that
  // would open it or move its selection go nowhere (Tab still moves on).
  if (watched == m_method && job_in_progress_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
        return true;
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        return key != Qt::Key_Tab && key != Qt::Key_Backtab && key != Qt::Key_Escape;
      }
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CZorvakDlg::contextMenuEvent(QContextMenuEvent* event) {
  system_menu_->exec(event->globalPos());
}

void CZorvakDlg::dragEnterEvent(QDragEnterEvent* event) {
  // A running job's paths stay as they are: nothing can be dropped until it ends.
  if (!job_in_progress_ && local_files(event->mimeData())) event->acceptProposedAction();
}

void CZorvakDlg::dragMoveEvent(QDragMoveEvent* event) {
  if (!job_in_progress_ && local_files(event->mimeData())) event->acceptProposedAction();
}

void CZorvakDlg::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  on_drop_files(event->position().toPoint(), paths);
}
