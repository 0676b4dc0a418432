/*
 * Builds a Qt dialog from a description and runs all of its input through one procedure.
 * Construction turns the description into widgets kept by control id; initialise then restores the
 * rectangle and the bound check boxes and sends Init. From there clicks, edits, ticks, posts and
 * close requests become Event values that enter deliver, which calls the procedure, falls back to
 * defaultHandling, and holds back events that arrive meanwhile. Ending has two stages: end records
 * the result, and finish saves the layout, sends Destroy and takes the window down once the
 * procedure has returned.
 */
#include "kvlib/ui/qt/qt_dialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QEventLoop>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QButtonGroup>
#include <QMenu>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kvlib/debuglog.h"
#include "kvlib/ui/library.h"
#include "kvlib/ui/qt/qt_bar_layout.h"
#include "kvlib/ui/qt/qt_host.h"
#include "kvlib/ui/qt/qt_treemap.h"

namespace kvui::qt {

namespace {

// The length goes along because a string_view need not end in a zero byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string us(const QString& s) { return s.toStdString(); }

// QRect::right() and bottom() name the last pixel inside, while kv::Rect keeps the edge just past
// it, hence the + 1. QRect(10, 20, 100, 50) has right() 109 and bottom() 69 and becomes {10, 20,
// 110, 70}.
kv::Rect toRect(const QRect& r) { return {r.left(), r.top(), r.right() + 1, r.bottom() + 1}; }

// Where a kept rectangle (the profile's, so outside input) may place a window: on
// the screen that holds most of it, no larger than that screen's available area
// and moved inside it. Empty when the rectangle is empty or inverted, or when too
// little of it lies on any screen to grab the window there. The arithmetic is
// 64-bit: a profile may hold any 32-bit corners.
QRect fitToScreen(const kv::Rect& r) {
  const int64_t left = r.left, top = r.top, width = int64_t(r.right) - left, height = int64_t(r.bottom) - top;
  if (width <= 0 || height <= 0) return {};
  const QScreen* best = nullptr;
  int64_t bestArea = 0;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect a = s->availableGeometry();
    // The overlap comes out zero or negative when the rectangle misses this screen. Both sides are
    // tested before they are multiplied, so two negative numbers can't pass as a large area.
    const int64_t w = std::min<int64_t>(left + width, int64_t(a.left()) + a.width()) -
                      std::max<int64_t>(left, a.left());
    const int64_t h = std::min<int64_t>(top + height, int64_t(a.top()) + a.height()) - std::max<int64_t>(top, a.top());
    // Less than 50 by 30 pixels of overlap does not count as being on the screen. On equal areas
    // the screen listed first stays.
    if (w >= 50 && h >= 30 && w * h > bestArea) {
      best = s;
      bestArea = w * h;
    }
  }
  if (!best) return {};
  const QRect a = best->availableGeometry();
  // The size is cut to the screen first. That keeps the upper bound of the clamps below from
  // falling under the lower one, which std::clamp does not allow.
  const int64_t w = std::min<int64_t>(width, a.width()), h = std::min<int64_t>(height, a.height());
  // On a screen with the available area 0,0 to 1920,1080, a rectangle from 1800,100 to 2600,700
  // overlaps by 120 by 600. Its width of 800 fits, so left is clamped to at most 1920 - 800 = 1120
  // and the window lands at 1120,100.
  const int64_t x = std::clamp<int64_t>(left, a.left(), int64_t(a.left()) + a.width() - w);
  const int64_t y = std::clamp<int64_t>(top, a.top(), int64_t(a.top()) + a.height() - h);
  return QRect(int(x), int(y), int(w), int(h));
}

// These keys are taken away from a forwarding edit box altogether; eventFilter treats the space
// bar separately, because the box needs it too.
bool isForwardedKey(int key) {
  return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
}

}  // namespace

QtDialog::QtDialog(const DialogDesc& desc, QWidget* owner, QtHost& host) : QDialog(owner), desc_(desc), host_(host) {
  // The table is applied before the flags, the title and the controls are read below, so whatever
  // it sets in desc_ takes effect in this dialog.
  if (const DialogTable* table = library().dialogTable) table->apply(desc_);
  Qt::WindowFlags f = owner ? Qt::Dialog : Qt::Window;
  f |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (desc_.flags & kDlgMinMax) f |= Qt::WindowMinMaxButtonsHint;
  setWindowFlags(f);
  setWindowTitle(qs(desc_.title));
  build();
  tick_.setInterval(kTickMs);
  tick_.setTimerType(Qt::CoarseTimer);
  QObject::connect(&tick_, &QTimer::timeout, this, [this] {
    // Ticks are dropped while the procedure runs, so a slow one does not find a row of them
    // waiting afterwards.
    if (!inProc_ && !ending_) deliver({EventKind::Timer});
  });
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  // F1 takes the same path as the help button: the procedure sees the command first, and showHelp
  // runs only if it does not handle it.
  QObject::connect(help, &QShortcut::activated, this, [this] { deliver({EventKind::Command, kIdHelp, kClicked}); });
  if (desc_.flags & kDlgMainWindow) {  // Ctrl+Q ends the program as the close box does
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    QObject::connect(quit, &QShortcut::activated, this, [this] { deliver({EventKind::Close}); });
  }
}

QtDialog::~QtDialog() {
  // Destroyed without end (the application is quitting): keep what a close keeps.
  if (!finished_) {
    // The procedure gets no Destroy event on this path; only the column layouts and the rectangle
    // are kept.
    for (auto& [id, c] : controls_)
      if (c.list) c.list->saveLayout();
    if (desc_.rect && (desc_.flags & kDlgResizable)) *desc_.rect = toRect(geometry());
  }
}

void QtDialog::build() {
  auto* root = new QVBoxLayout(this);
  buildGroup(desc_.controls, root, false);
  // A copy, so the standard buttons added below do not end up in desc_.bottom.
  std::vector<ControlDesc> bottom = desc_.bottom;
  if (desc_.flags & kDlgOkCancel) {
    bottom.push_back({ControlKind::DefaultButton, kIdOk, "OK"});
    bottom.push_back({ControlKind::Button, kIdCancel, "キャンセル"});
  }
  if (desc_.flags & kDlgHelpButton) bottom.push_back({ControlKind::Button, kIdHelp, "ヘルプ"});
  if (!bottom.empty()) {
    // The controls are made in a row of their own, then handed to the bar, which
    // breaks at the spacers when the window is narrower than the whole bar.
    auto* bar = new BarLayout;
    bool hasSpacer = false;
    for (const ControlDesc& c : bottom) hasSpacer = hasSpacer || c.kind == ControlKind::Spacer;
    // A break in front makes the whole bar a part that follows a spacer, which the layout puts at
    // the right.
    if (!hasSpacer) bar->addBreak();  // closing buttons sit at the right
    for (const ControlDesc& c : bottom) {
      if (c.kind == ControlKind::Spacer) {
        bar->addBreak();
        continue;
      }
      // The row lives only for this pass. takeAt hands each item over to the bar, and the widgets
      // are children of the dialog, so both outlive the row.
      QHBoxLayout row;
      buildGroup({c}, &row, true);
      while (QLayoutItem* item = row.takeAt(0)) bar->addItem(item);
    }
    root->addLayout(bar);
  }
  if (desc_.flags & kDlgResizable) {
    setSizeGripEnabled(true);
  } else {
    // The window keeps to its size hint: the user can't resize it, and it follows its contents
    // when a text or a control's visibility changes.
    root->setSizeConstraint(QLayout::SetFixedSize);
  }
}

void QtDialog::buildGroup(const std::vector<ControlDesc>& controls, QBoxLayout* root, bool) {
  // The innermost open layout is on top. For GroupBegin, RowBegin, Button, RowEnd, GroupEnd the
  // stack grows from 1 to 3, the button goes into the row, and the two ends bring it back to 1.
  std::vector<QBoxLayout*> stack{root};
  for (const ControlDesc& c : controls) {
    QBoxLayout* layout = stack.back();
    switch (c.kind) {
      case ControlKind::GroupBegin: {
        auto* box = new QGroupBox(qs(c.label), this);
        auto* inner = new QVBoxLayout(box);
        layout->addWidget(box);
        // Adding widgets to the box's layout makes them its children, so hiding or disabling this
        // id acts on the whole group.
        if (c.id) controls_[c.id] = {c.kind, box, nullptr};
        stack.push_back(inner);
        break;
      }
      case ControlKind::RowBegin: {
        auto* row = new QHBoxLayout;
        layout->addLayout(row);
        stack.push_back(row);
        break;
      }
      case ControlKind::GroupEnd:
      case ControlKind::RowEnd:
        // The root layout never leaves the stack, so a surplus end marker is ignored.
        if (stack.size() > 1) stack.pop_back();
        break;
      case ControlKind::Separator: {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        layout->addWidget(line);
        break;
      }
      case ControlKind::Spacer: layout->addStretch(1); break;
      default: makeControl(c, layout); break;
    }
    // Markers count as well: a RowEnd, a Separator or a Label between two radio buttons starts a
    // new group. It is set after makeControl, which needs the kind of the entry before.
    lastKind_ = c.kind;  // a radio button after another joins its group
  }
}

// Treemaps and list views add and register themselves and return early; the other kinds share the
// tail, which sets the minimum width, the shortcut, the layout and the id. An unknown kind gives
// null and adds nothing.
QWidget* QtDialog::makeControl(const ControlDesc& c, QBoxLayout* layout) {
  QWidget* w = nullptr;
  int stretch = (c.flags & kCtlStretch) ? 1 : 0;
  switch (c.kind) {
    case ControlKind::Label: {
      auto* l = new QLabel(qs(c.label), this);
      // Without this QLabel guesses the format, and a text that looks like HTML, such as a file
      // name with tags, would be rendered instead of shown as it is.
      l->setTextFormat(Qt::PlainText);
      l->setTextInteractionFlags(Qt::TextSelectableByMouse);
      if (c.flags & kCtlClip) {
        // With its width ignored, a long text is cut off instead of widening the dialog. The
        // property tells setText to put the full text in the tooltip.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        l->setProperty("zvClip", true);
      }
      w = l;
      break;
    }
    case ControlKind::Icon: {
      auto* l = new QLabel(this);
      QIcon icon = QApplication::windowIcon();
      if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
      l->setPixmap(icon.pixmap(32, 32));
      w = l;
      break;
    }
    case ControlKind::Button:
    case ControlKind::DefaultButton: {
      auto* b = new QPushButton(qs(c.label), this);
      // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
      // press one that was not described as the default.
      b->setAutoDefault(false);
      if (c.kind == ControlKind::DefaultButton) b->setDefault(true);
      const int id = c.id;
      QObject::connect(b, &QPushButton::clicked, this, [this, id] { deliver({EventKind::Command, id, kClicked}); });
      w = b;
      break;
    }
    case ControlKind::Radio: {
      auto* b = new QRadioButton(qs(c.label), this);
      // Consecutive radio buttons form one group (their own, whatever the layout).
      if (!radioGroup_ || lastKind_ != ControlKind::Radio) radioGroup_ = new QButtonGroup(this);
      radioGroup_->addButton(b);
      const int id = c.id;
      QObject::connect(b, &QRadioButton::clicked, this, [this, id] { deliver({EventKind::Command, id, kClicked}); });
      w = b;
      break;
    }
    case ControlKind::CheckBox: {
      auto* b = new QCheckBox(qs(c.label), this);
      const int id = c.id;
      // clicked comes from the user, not from setChecked, so a box set by code sends no command;
      // the same holds for the radio buttons.
      QObject::connect(b, &QCheckBox::clicked, this, [this, id] { deliver({EventKind::Command, id, kClicked}); });
      w = b;
      break;
    }
    case ControlKind::Edit: {
      auto* e = new QLineEdit(this);
      if (!c.placeholder.empty()) e->setPlaceholderText(qs(c.placeholder));
      if (!c.label.empty()) {
        auto* l = new QLabel(qs(c.label), this);
        l->setBuddy(e);  // "&F": Alt+F focuses the box
        layout->addWidget(l);
      }
      const int id = c.id;
      // textChanged also fires when code changes the text. A setText from inside the procedure
      // therefore yields an kEditChanged event, which deliver queues until the procedure returns.
      QObject::connect(e, &QLineEdit::textChanged, this, [this, id] {
        deliver({EventKind::Command, id, kEditChanged});
      });
      if (c.flags & kCtlForwardKeys) {
        // The target is kept as an id and looked up at each key, so the list may come later in the
        // description than the edit box.
        forwardingEdits_[e] = c.forwardTo;
        e->installEventFilter(this);
      }
      stretch = 1;
      w = e;
      break;
    }
    case ControlKind::Treemap: {
      auto* map = new QtTreemap(c.id, this, [this](const Event& e) { deliver(e); });
      // A treemap starts hidden and appears only once setVisible is called for its id.
      map->setVisible(false);
      layout->addWidget(map, 1);
      if (c.id) controls_[c.id] = {c.kind, map, nullptr, map};
      return map;
    }
    case ControlKind::ListView: {
      auto list = std::make_unique<QtListView>(
          c, this, [this](const Event& e) { deliver(e); }, [this](const std::string& text) { setClipboardText(text); });
      w = list->widget();
      layout->addWidget(w, 1);
      if (c.id) controls_[c.id] = {c.kind, w, std::move(list)};
      return w;
    }
    default: return nullptr;
  }
  if (c.minWidth > 0) w->setMinimumWidth(c.minWidth);
  if (!c.shortcut.empty()) {
    auto* key = new QShortcut(QKeySequence(qs(c.shortcut)), this);
    const int id = c.id;
    QObject::connect(key, &QShortcut::activated, this, [this, id, w] {
      // The shortcut belongs to the dialog, not to the control, so a disabled control has to be
      // checked for here.
      if (!w->isEnabled()) return;
      // setChecked does not emit clicked, so the box is toggled by hand and the command is
      // delivered once, by the next line.
      if (auto* box = dynamic_cast<QCheckBox*>(w)) box->setChecked(!box->isChecked());
      deliver({EventKind::Command, id, kClicked});
    });
  }
  layout->addWidget(w, stretch);
  if (c.id) {
    // The later control takes over the id; the earlier one stays on the screen but can no longer
    // be reached by it.
    if (controls_.count(c.id)) ZV_DLOG("dialog %s: control %d appears twice", desc_.name, c.id);
    controls_[c.id] = {c.kind, w, nullptr};
  }
  return w;
}

// An unknown id is logged and gives null, which the accessors below turn into no action or an
// empty answer. treemap and list do their own lookup without a log line, since null is an ordinary
// answer there.
QtDialog::Control* QtDialog::find(int id) {
  const auto it = controls_.find(id);
  if (it != controls_.end()) return &it->second;
  ZV_DLOG("dialog %s has no control %d", desc_.name, id);
  return nullptr;
}

const QtDialog::Control* QtDialog::find(int id) const { return const_cast<QtDialog*>(this)->find(id); }

void QtDialog::setText(int id, std::string_view text) {
  Control* c = find(id);
  if (!c) return;
  const QString t = qs(text);
  // The order of the casts does not matter, as the four classes are unrelated. QAbstractButton
  // covers push buttons, radio buttons and check boxes alike.
  if (auto* l = dynamic_cast<QLabel*>(c->widget)) {
    l->setText(t);
    if (l->property("zvClip").toBool()) l->setToolTip(t);
  } else if (auto* e = dynamic_cast<QLineEdit*>(c->widget)) e->setText(t);
  else if (auto* b = dynamic_cast<QAbstractButton*>(c->widget)) b->setText(t);
  else if (auto* g = dynamic_cast<QGroupBox*>(c->widget)) g->setTitle(t);
}

std::string QtDialog::text(int id) const {
  const Control* c = find(id);
  if (!c) return {};
  if (auto* l = dynamic_cast<QLabel*>(c->widget)) return us(l->text());
  if (auto* e = dynamic_cast<QLineEdit*>(c->widget)) return us(e->text());
  if (auto* b = dynamic_cast<QAbstractButton*>(c->widget)) return us(b->text());
  if (auto* g = dynamic_cast<QGroupBox*>(c->widget)) return us(g->title());
  return {};
}

void QtDialog::setChecked(int id, bool on) {
  if (Control* c = find(id))
    if (auto* b = dynamic_cast<QAbstractButton*>(c->widget)) b->setChecked(on);
}

bool QtDialog::isChecked(int id) const {
  if (const Control* c = find(id))
    if (auto* b = dynamic_cast<QAbstractButton*>(c->widget)) return b->isChecked();
  return false;
}

void QtDialog::setEnabled(int id, bool on) {
  if (Control* c = find(id)) c->widget->setEnabled(on);
}

bool QtDialog::isEnabled(int id) const {
  const Control* c = find(id);
  return c && c->widget->isEnabled();
}

void QtDialog::setVisible(int id, bool on) {
  if (Control* c = find(id)) c->widget->setVisible(on);
}

void QtDialog::setFocus(int id) {
  if (Control* c = find(id)) c->widget->setFocus(Qt::OtherFocusReason);
}

int QtDialog::focusedControl() const {
  // The window's own focus child: also while another window (a closing modal
  // dialog) is active, it is where the focus goes back to.
  const QWidget* f = focusWidget();
  // The focus may sit on a widget inside a control, so an ancestor of the focus widget counts too.
  // The result is 0 when no control with an id holds it.
  for (const auto& [id, c] : controls_)
    if (f && (c.widget == f || c.widget->isAncestorOf(f))) return id;
  return 0;
}

TreemapView* QtDialog::treemap(int id) {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second.map;
}

ListView* QtDialog::list(int id) {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second.list.get();
}

void QtDialog::setTitle(std::string_view title) { setWindowTitle(qs(title)); }
std::string QtDialog::title() const { return us(windowTitle()); }

WindowPlacement QtDialog::placement() const {
  WindowPlacement p;
  p.maximized = isMaximized();
  // For a maximized or minimized window the restored rectangle is reported, so a kept placement
  // never holds the full-screen size as the normal one.
  p.normal = toRect(p.maximized || isMinimized() ? normalGeometry() : geometry());
  return p;
}

void QtDialog::setPlacement(const WindowPlacement& p) {
  const QRect r = fitToScreen(p.normal);
  // The rectangle is set before maximizing, so that restoring the window later returns to it.
  if (r.isValid()) setGeometry(r);
  if (p.maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void QtDialog::applyRect() {
  // A kept rectangle is used only for a resizable dialog. If there is none, or it fits no screen,
  // the described size applies, and without that the layout's own size.
  if (desc_.rect && (desc_.flags & kDlgResizable) && !desc_.rect->empty()) {
    const QRect r = fitToScreen(*desc_.rect);
    if (r.isValid()) {
      setGeometry(r);
      return;
    }
    ZV_DLOG("dialog %s: rectangle %d,%d,%d,%d lies on no screen, not used", desc_.name, desc_.rect->left,
            desc_.rect->top, desc_.rect->right, desc_.rect->bottom);
  }
  if (desc_.width > 0 && desc_.height > 0) resize(desc_.width, desc_.height);
}

void QtDialog::initialise() {
  applyRect();
  // Bound check boxes are filled before Init, so the procedure already sees the stored settings
  // there and may override them.
  if (const kv::ModeTable* table = library().boundSettings)
    for (auto& [id, c] : controls_)
      if (c.kind == ControlKind::CheckBox)
        if (const kv::ModeItem* item = kv::findBoundItem(*table, id); item && item->type == kv::ModeType::Flag)
          static_cast<QCheckBox*>(c.widget)->setChecked(*static_cast<bool*>(item->field));
  deliver({EventKind::Init});
  // PostInit is queued, so it runs from the event loop, after the caller has shown the window. If
  // Init has already ended the dialog, it is not sent.
  if (!finished_)
    QMetaObject::invokeMethod(
        this, [this] { deliver({EventKind::PostInit}); }, Qt::QueuedConnection);
  tick_.start();
}

namespace {

// While a dialog that lets its owner close runs, the owner's window takes no input
// (keys, shortcuts, clicks, the wheel), as under a modal dialog; but unlike a modal
// dialog's owner, the window system's close still reaches it.
class OwnerInputBlock final : public QObject {
 public:
  // The filter sits on the application because the input goes to the owner's child widgets, not
  // just to the owner itself.
  explicit OwnerInputBlock(QWidget* owner) : owner_(owner) { qApp->installEventFilter(this); }
  ~OwnerInputBlock() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::ContextMenu: break;
      default: return false;
    }
    // A shortcut's event goes to the QShortcut, a child of the window.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) widget = qobject_cast<QWidget*>(watched->parent());
    // The dialog is a window of its own, so its widgets do not match the owner and keep their
    // input. Once the owner is destroyed, owner_ is null and nothing is blocked.
    return owner_ && widget && widget->window() == owner_;
  }

 private:
  QPointer<QWidget> owner_;
};

}  // namespace

int QtDialog::runAsModal() {
  modal_ = true;
  if ((desc_.flags & kDlgOwnerClosable) && parentWidget()) {
    OwnerInputBlock block(parentWidget()->window());
    initialise();
    // Init may call end; the result is then returned without the window ever being shown.
    if (finished_) return result_;
    QEventLoop loop;
    QObject::connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    // Checked again because show can deliver events that end the dialog. The quit would then have
    // come before the loop started, and exec would wait for good.
    if (!finished_) loop.exec(QEventLoop::DialogExec);
    return result_;
  }
  // Without kDlgOwnerClosable, or without an owner, Qt's own modality blocks the other windows.
  setModal(true);
  initialise();
  if (finished_) return result_;
  exec();
  return result_;
}

// With modal_ false, finish deletes the dialog through deleteLater, so it has to be created with
// new and the caller must not rely on the pointer after it ends.
void QtDialog::openModeless() {
  modal_ = false;
  initialise();
  if (!finished_) show();
}

void QtDialog::storeBoundSettings() {
  const kv::ModeTable* table = library().boundSettings;
  if (!table) return;
  for (auto& [id, c] : controls_)
    if (c.kind == ControlKind::CheckBox)
      if (const kv::ModeItem* item = kv::findBoundItem(*table, id); item && item->type == kv::ModeType::Flag)
        *static_cast<bool*>(item->field) = static_cast<QCheckBox*>(c.widget)->isChecked();
}

// The procedure is not entered twice: an event that arrives while it runs is queued, or dropped if
// it is a tick. For example, a setText inside a button's command queues kEditChanged, which is
// delivered once the command is done.
void QtDialog::deliver(const Event& event) {
  if (finished_) return;
  if (inProc_) {
    if (event.kind != EventKind::Timer) pending_.push_back(event);
    return;
  }
  inProc_ = true;
  bool handled = false;
  if (desc_.proc) handled = desc_.proc(*this, event);
  // inProc_ is still set here, so an end called by the default handling only marks the dialog, and
  // finish waits for the last line.
  if (!handled) defaultHandling(event);
  inProc_ = false;
  // OK that ends the dialog with a result stores the bound boxes, whether the
  // library or the procedure (the drive list's reload) ended it.
  if (event.kind == EventKind::Command && event.id == kIdOk && ending_ && !finished_ && result_ != 0)
    storeBoundSettings();
  // The nested call drains the rest of the queue itself, so the order of arrival holds. Once the
  // dialog is ending, the events left over are discarded by finish.
  while (!pending_.empty() && !finished_ && !ending_) {
    const Event next = pending_.front();
    pending_.pop_front();
    deliver(next);
  }
  if (ending_ && !finished_) finish();
}

void QtDialog::defaultHandling(const Event& e) {
  switch (e.kind) {
    case EventKind::Command:
      if (e.id == kIdOk) {
        end(1);
      } else if (e.id == kIdCancel) {
        end(0);
      } else if (e.id == kIdHelp) {
        showHelp();
      }
      break;
    // A close becomes a Cancel command of its own, so the procedure can answer both in one place
    // and keep the window open by handling Cancel.
    case EventKind::Close: pending_.push_back({EventKind::Command, kIdCancel, kClicked}); break;
    case EventKind::List:
      if (e.code == kListColumnClick)
        if (ListView* l = list(e.id)) {
          l->header().click(e.column);
          l->showSortMark();
        }
      break;
    default: break;
  }
}

// Until finish has run, a later call replaces the result; after that, calls are ignored. Inside
// the procedure the window stays alive until it returns.
void QtDialog::end(int result) {
  if (finished_) return;
  result_ = result;
  ending_ = true;
  if (!inProc_) finish();
}

void QtDialog::finish() {
  // Set first, so that whatever the steps below trigger is turned away by deliver. Destroy is
  // therefore passed to the procedure directly.
  finished_ = true;
  tick_.stop();
  pending_.clear();
  // The rectangle and the list layouts are saved before Destroy, while the window and its lists
  // are still as the user left them.
  if (desc_.rect && (desc_.flags & kDlgResizable)) *desc_.rect = placement().normal;
  for (auto& [id, c] : controls_)
    if (c.list) c.list->saveLayout();
  if (desc_.proc) desc_.proc(*this, {EventKind::Destroy});
  if (helpWindow_) helpWindow_->close();
  if (modal_) {
    // This emits finished, which ends the loop that runAsModal is waiting in.
    QDialog::done(result_);
  } else {
    hide();
    if (isMainWindow()) host_.mainWindowGone();
    // Deletion is deferred because deliver, and often a widget's signal, is still on the call
    // stack.
    deleteLater();
  }
}

// QDialog calls this for Escape, which so goes through the procedure like the cancel button
// instead of closing the window at once.
void QtDialog::reject() { deliver({EventKind::Command, kIdCancel, kClicked}); }

void QtDialog::closeEvent(QCloseEvent* event) {
  if (finished_) {
    event->accept();
    return;
  }
  // The request is refused for now, and the window goes only when finish takes it down, so the
  // procedure may decline.
  event->ignore();
  // A dialog running over this one that lets it close (a load) ends first; this
  // window's Close waits for the procedure that opened it to return.
  for (QtDialog* child : findChildren<QtDialog*>(Qt::FindDirectChildrenOnly))
    if ((child->desc_.flags & kDlgOwnerClosable) && child->modal_ && !child->finished_)
      child->deliver({EventKind::Close});
  deliver({EventKind::Close});
}

bool QtDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const auto it = forwardingEdits_.find(watched);
    if (it != forwardingEdits_.end()) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (isForwardedKey(key->key()) || key->key() == Qt::Key_Space) {
        if (ListView* l = list(it->second)) {
          // The event in hand is still being delivered to the edit box, so the list gets a copy.
          // With Down the list moves and the box sees nothing; with a space both get it.
          QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
          QApplication::sendEvent(static_cast<QtListView*>(l)->widget(), &copy);
        }
        return isForwardedKey(key->key());  // a space still types into the box
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

// The call only queues, so it returns at once and may come from another thread as long as the
// dialog exists. The event is handled in the dialog's thread, and a dialog destroyed before that
// drops it.
void QtDialog::post(int code, int64_t value) {
  QMetaObject::invokeMethod(
      this,
      [this, code, value] {
        Event e{EventKind::User, code};
        e.value = value;
        deliver(e);
      },
      Qt::QueuedConnection);
}

int QtDialog::runModal(const DialogDesc& desc) { return host_.runModal(desc, this); }

// Blocks until the menu closes and returns the chosen command, or 0 when it was dismissed. This is
// why 0 can mark a separator.
int QtDialog::popupMenu(const Menu& menu) {
  QMenu popup(this);
  for (const MenuItem& item : menu.items) {
    if (item.command == 0) {
      popup.addSeparator();
      continue;
    }
    QAction* a = popup.addAction(qs(item.text));
    a->setData(item.command);
    a->setEnabled(item.enabled);
  }
  // Opened from the keyboard in a list: under its focused row.
  QPoint at = QCursor::pos();
  for (const auto& [id, c] : controls_)
    if (c.list)
      if (const auto& anchor = c.list->menuAnchor()) at = *anchor;
  const QAction* chosen = popup.exec(at);
  return chosen ? chosen->data().toInt() : 0;
}

void QtDialog::setClipboardText(std::string_view text) {
  QClipboard* cb = QGuiApplication::clipboard();
  cb->setText(qs(text), QClipboard::Clipboard);
  // On X11 the text also goes to the primary selection, which the middle mouse button pastes.
  if (cb->supportsSelection()) cb->setText(qs(text), QClipboard::Selection);
}

bool QtDialog::openUrl(std::string_view url) { return QDesktopServices::openUrl(QUrl(qs(url))); }

void QtDialog::showHelp() {
  const std::string text = helpTextFor(desc_, focusedControl());
  // There is at most one help window, reused with the new text. Closing it deletes it together
  // with helpText_, its child, so both are made again when helpWindow_ is null.
  if (!helpWindow_) {
    auto* w = new QDialog(this, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(qs(desc_.title) + QStringLiteral(" - ヘルプ"));
    auto* layout = new QVBoxLayout(w);
    helpText_ = new QPlainTextEdit(w);
    helpText_->setReadOnly(true);
    helpText_->setObjectName(QStringLiteral("helpText"));
    QFont font = helpText_->font();
    font.setPixelSize(std::max(6, library().helpFontHeight));
    helpText_->setFont(font);
    layout->addWidget(helpText_);
    w->resize(560, 300);
    helpWindow_ = w;
  }
  helpText_->setPlainText(qs(text));
  helpWindow_->show();
  helpWindow_->raise();
}

void QtDialog::setWaitCursor(bool on) {
  // Qt keeps override cursors on a stack, so each call with true needs one with false.
  if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

namespace {

// While a long job on the interface thread asks whether the user typed, events are
// processed under this filter: key presses for the dialog's edit boxes are noted
// and held back, input elsewhere is held back too, and paints of the dialog wait,
// so nothing of the program runs in between. The held events are queued again in
// order afterwards.
//
// A held update request must be sent again, not only followed by update(): Qt
// posts one request per window and posts no other until that one has been
// handled, so a request swallowed here left the window without any repaint (a
// blank list after a long rebuild) until a resize repainted it.
class KeyProbe final : public QObject {
 public:
  explicit KeyProbe(QtDialog& dialog) : dialog_(dialog) { qApp->installEventFilter(this); }
  ~KeyProbe() override {
    // The filter has to go before anything is posted again, or it could catch the same events once
    // more.
    qApp->removeEventFilter(this);
    for (auto& [target, event] : held_)
      if (target) QCoreApplication::postEvent(target, event.release());
    for (const QPointer<QObject>& target : updateRequests_)
      if (target) QCoreApplication::postEvent(target, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    if (repaint_) dialog_.update();
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = dynamic_cast<QWidget*>(watched);
    const bool ours = widget && (widget == &dialog_ || dialog_.isAncestorOf(widget));
    switch (event->type()) {
      case QEvent::KeyPress:
        // Only the first key press in one of the dialog's edit boxes is noted; it then falls
        // through and is held like the rest of the input.
        if (ours && dynamic_cast<QLineEdit*>(widget) && !found_) {
          found_ = true;
          key_ = static_cast<QKeyEvent*>(event)->key();
        }
        [[fallthrough]];
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      // Qt deletes the original event after delivery, so a clone is kept. Its target is a
      // QPointer, as the widget may be gone by the time the clone is posted.
      case QEvent::Wheel: held_.emplace_back(watched, std::unique_ptr<QEvent>(event->clone())); return true;
      case QEvent::UpdateRequest:
        if (!ours) return false;
        // One request per window is enough, however many were held back.
        if (std::find(updateRequests_.begin(), updateRequests_.end(), watched) == updateRequests_.end())
          updateRequests_.emplace_back(watched);
        repaint_ = true;
        return true;
      case QEvent::Paint:
        if (!ours) return false;
        // A swallowed paint is not sent again as an event; the update() in the destructor asks for
        // a fresh one.
        repaint_ = true;
        return true;
      default: return false;
    }
  }
  // key is left untouched when no key press was seen.
  bool found(int& key) const {
    if (found_) key = key_;
    return found_;
  }

 private:
  QtDialog& dialog_;
  std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
  std::vector<QPointer<QObject>> updateRequests_;
  bool found_ = false, repaint_ = false;
  int key_ = 0;
};

}  // namespace

bool QtDialog::pendingKeystroke(int& key) {
  KeyProbe probe(*this);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // The answer is read before the probe's destructor queues the held events again. The key press
  // is thus not used up: it still reaches its edit box, and a further call before that reports it
  // again.
  return probe.found(key);
}

}  // namespace kvui::qt
