#include "shell/zorvak_dlg.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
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

#include "frame/job.h"
#include "frame/password_file.h"
#include "frame/strings.h"
#include "shell/about_dlg.h"
#include "shell/dialog_template.h"
#include "shell/look.h"
#include "shell/password_box.h"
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

std::int64_t parse_count(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);  // "%d": leading digits, 0 when none
}

}  // namespace

std::optional<std::string> ratio_text(std::int64_t length, std::int64_t written) {
  if (length == 0) return std::nullopt;
  const float ratio = static_cast<float>(length - written) / static_cast<float>(length) * 100.0f;
  char text[64];
  std::snprintf(text, sizeof text, "%g%%", static_cast<double>(ratio));
  return std::string(text);
}

CZorvakDlg::CZorvakDlg(QWidget* parent)
    : QDialog(parent),
      m_hIcon(application_icon()),
      services_(*this),
      choose_file_(&CZorvakDlg::ask_file) {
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
        auto* label = new QLabel(caption, this);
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

  // DoDataExchange's control bindings.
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
  // The framework's part: the method list and the (empty) members into the boxes.
  for (const method_entry& entry : method_table()) m_method->addItem(QString::fromUtf8(entry.text));
  update_data(false);

  // The system menu, with the About item after a separator. The window manager owns the
  // title bar's menu, so this one opens on a right click in the dialog.
  system_menu_ = new QMenu(this);
  system_menu_->addAction(tr("Mi&nimize"))->setData(minimise_command);
  system_menu_->addAction(tr("&Close"))->setData(close_command);
  const std::string about_item = string_table(string_id::about_menu_item);
  if (!about_item.empty()) {
    system_menu_->addSeparator();
    system_menu_->addAction(text_of(about_item))->setData(about_command);
  }

  setWindowIcon(m_hIcon);

  m_method->setCurrentIndex(6);  // "LZSS", before the list's events are connected

  for (int id : tooltip_controls()) control(id)->setToolTip(text_of(string_table(id)));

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
  } else if (command == minimise_command) {
    showMinimized();
  } else if (command == close_command) {
    reject();
  }
}

void CZorvakDlg::on_destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  if (auto* app = CZorvakApp::instance()) app->quit_help();
}

void CZorvakDlg::done(int result) {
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

QString CZorvakDlg::ask_file(QWidget* parent, file_request request) {
  switch (request) {
    case file_request::open_source:
      return QFileDialog::getOpenFileName(parent);
    case file_request::save_dest:
      return QFileDialog::getSaveFileName(parent);  // asks before overwriting
    case file_request::open_password:
      return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                          tr("Password Files (*.PW)"));
  }
  return {};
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
    services_.message_box(fill_text(string_table(string_id::password_file_unreadable),
                                    {path.toStdString(), std::strerror(number)}));
    return;
  }
  // The password rule is not applied: the enabling stays until the box is next edited.
  m_password = password;
  update_data(false);
}

void CZorvakDlg::on_encode() {
  start_job(job_direction::encode);
}
void CZorvakDlg::on_decode() {
  start_job(job_direction::decode);
}

void CZorvakDlg::start_job(job_direction direction) {
  if (job_in_progress_) return;  // one job at a time: the frame has one set of state
  auto job = std::make_unique<CodingJob>();
  update_data(true);
  job->source_path = m_source;
  job->dest_path = m_dest;
  job->read_label = &read_count_;
  job->written_label = &written_count_;
  job->method = m_method->currentIndex();
  job->password = m_password;
  job->progress_bar = &progress_;

  const bool encode = direction == job_direction::encode;
  services_.send_status(encode ? string_id::encoding : string_id::decoding);
  services_.set_timer(ratio_timer_id, ratio_timer_period_ms);
  job_in_progress_ = true;
  apply_enabling();
  display_timer_.start();

  CodingJob* owned = job.release();
  services_.begin_thread([owned, encode] {
    std::unique_ptr<CodingJob> job_of_thread(owned);
    if (encode)
      encode_job(std::move(job_of_thread));
    else
      decode_job(std::move(job_of_thread));
  });
}

void CZorvakDlg::on_job_finished() {
  display_timer_.stop();
  refresh_display();
  job_in_progress_ = false;
  apply_enabling();
}

void CZorvakDlg::on_drop_files(QPoint point, const QStringList& paths) {
  if (paths.isEmpty()) return;
  const std::string first = paths.front().toStdString();
  if (source_drop_zone.contains(point)) {
    m_source = first;
    update_data(false);
  } else if (dest_drop_zone.contains(point)) {
    m_dest = first;
    update_data(false);
  } else {
    services_.message_box(string_id::drop_outside);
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
  if (m_status->text() == text_of(string_table(string_id::idle))) return;  // a tick already queued
  // The labels' texts, as whoever reads them sees them: the latest whole counts.
  const std::int64_t written = parse_count(written_count_.text());
  const std::int64_t read = parse_count(read_count_.text());
  if (read == 0 || written == 0) return;
  if (auto text = ratio_text(input_length.load(), written)) m_ratio->setText(text_of(*text));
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
  const bool enabled = rule_enabling_ && !job_in_progress_;
  encode_button_->setEnabled(enabled);
  decode_button_->setEnabled(enabled);
}

void CZorvakDlg::refresh_display() {
  bool changed = false;
  const QString read = text_of(read_count_.text());
  if (m_read->text() != read) {
    m_read->setText(read);
    changed = true;
  }
  const QString written = text_of(written_count_.text());
  if (m_written->text() != written) {
    m_written->setText(written);
    changed = true;
  }
  if (changed) ++display_repaints_;

  const std::int64_t lower = progress_.lower();
  const std::int64_t span = progress_.upper() - lower;
  const std::int64_t offset =
      std::clamp<std::int64_t>(progress_.position() - lower, 0, std::max<std::int64_t>(span, 0));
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

void CZorvakDlg::contextMenuEvent(QContextMenuEvent* event) {
  system_menu_->exec(event->globalPos());
}

void CZorvakDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (local_files(event->mimeData())) event->acceptProposedAction();
}

void CZorvakDlg::dragMoveEvent(QDragMoveEvent* event) {
  if (local_files(event->mimeData())) event->acceptProposedAction();
}

void CZorvakDlg::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  on_drop_files(event->position().toPoint(), paths);
}
