/*
 * Shows a contact tree with tick boxes and passes each user action to the tree of rules in tree_,
 * which alone decides what ends up ticked. Every widget item carries its node's index in a data
 * role, and items_ maps the index back to the item, so the two sides stay joined only while items_
 * matches tree_.Nodes(). A click or the space key changes tree_ first, then ShowTicks copies the
 * ticks back to the boxes, and Changed tells the owner last. Build makes the items anew and is
 * needed whenever the set of nodes changes.
 */
#include "ui/windows/contacts/UserPickerFrm.h"

#include "ui/windows/contacts/ContactWindows.h"
#include "ui/windows/messages/MessageWindows.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace talvane::windows {

namespace {

// The data role under which an item keeps its index into tree_.Nodes(). Build writes it, and the
// handlers read it without a range check of their own.
constexpr int kPickerNodeRole = Qt::UserRole + 1;

} // namespace

TSelUserForm::TSelUserForm(const TPickerSource& source, QWidget* owner)
    : ui::TTalvaneSkinForm(owner)
{
    setObjectName(QStringLiteral("SelUserForm"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    SetSizeable(false);
    SetShowCaptionButtons(false);
    SetDragByCaption(false);
    setWindowTitle(QStringLiteral("选择用户"));
    SetCustomCaption(windowTitle());
    resize(248, 378);
    tvUsers = new QTreeWidget(this);
    tvUsers->setObjectName(QStringLiteral("tvUsers"));
    tvUsers->setHeaderHidden(true);
    tvUsers->setIndentation(19);
    tvUsers->setColumnCount(1);
    tvUsers->setIconSize(QSize(16, 16));
    tvUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Whole captions, scrolled sideways in the narrow window rather than cut.
    tvUsers->setTextElideMode(Qt::ElideNone);
    // The single column is also the last section, which a tree view stretches to the window by
    // default. That would override the content width set next, and long captions could not be
    // scrolled.
    tvUsers->header()->setStretchLastSection(false);
    tvUsers->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Two filters are needed: mouse events arrive at the viewport, key events at the tree widget
    // itself.
    tvUsers->viewport()->installEventFilter(this);
    tvUsers->installEventFilter(this);
    auto* box = new QVBoxLayout(this);
    box->addWidget(tvUsers);
    // Captions and folder pictures follow the tree's expansion.
    connect(tvUsers, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        tree_.SetExpanded(item->data(0, kPickerNodeRole).toInt(), true);
        item->setIcon(0, QPixmap::fromImage(ContactImages()[size_t(kPickerImageOpenFolder)]));
    });
    connect(tvUsers, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        tree_.SetExpanded(item->data(0, kPickerNodeRole).toInt(), false);
        item->setIcon(0, QPixmap::fromImage(ContactImages()[size_t(kPickerImageClosedFolder)]));
    });
    // The handlers above must be connected before Build runs, because Build expands items and
    // relies on itemExpanded to put the open folder picture on them.
    tree_.Fill(source);
    Build();
    TakeMainFormLook(*this);
}

TSelUserForm::~TSelUserForm() = default;

void TSelUserForm::ApplySkinColor(ui::TColor color)
{
    ui::TTalvaneSkinForm::ApplySkinColor(color);
    PaintPanel(this, *this);
}

void TSelUserForm::Build()
{
    filling_ = true;
    tvUsers->clear();
    // The clear above deleted the old items, so every old pointer is dropped here. The size
    // follows the nodes, which lets a node's index serve directly as the position in items_.
    items_.assign(tree_.Nodes().size(), nullptr);
    const auto& images = ContactImages();
    // Held in a std::function so that the lambda can call itself by name. A parent is created
    // before its children, and a null parent makes a top-level item.
    std::function<void(int, QTreeWidgetItem*)> add = [&](int node, QTreeWidgetItem* parent) {
        const TPickerNode& n = tree_.Nodes()[size_t(node)];
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvUsers);
        item->setText(0, QString::fromStdString(n.Caption));
        item->setData(0, kPickerNodeRole, node);
        // An index past the end of the pictures falls back to the first one.
        const size_t image = size_t(n.Image) < images.size() ? size_t(n.Image) : 0;
        item->setIcon(0, QPixmap::fromImage(images[image]));
        // Ticks are applied by the picker's rules, not by the view's own toggling.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Setting a check state is what makes the view draw a box, even though the flags above
        // leave out user checking.
        item->setCheckState(0, n.Ticked ? Qt::Checked : Qt::Unchecked);
        items_[size_t(node)] = item;
        for (int child : n.Children)
            add(child, item);
    };
    for (int root : tree_.Roots())
        add(root, nullptr);
    // Expansion waits until all items exist, and leaves are skipped. Expanding an item runs the
    // constructor's handler, which writes the same state back to tree_.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] && !tree_.Nodes()[i].Children.empty())
            items_[i]->setExpanded(tree_.Nodes()[i].Expanded);
    filling_ = false;
}

// Copies every tick rather than one, since a single click can change a whole branch. Only check
// states are touched, so expansion, scroll position and current item survive, which a Build would
// not keep.
void TSelUserForm::ShowTicks()
{
    filling_ = true;
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i])
            items_[i]->setCheckState(0, tree_.Nodes()[i].Ticked ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
}

// Returns null for an index outside the present nodes, so a caller may pass -1.
QTreeWidgetItem* TSelUserForm::ItemOf(int node) const
{
    return node >= 0 && size_t(node) < items_.size() ? items_[size_t(node)] : nullptr;
}

// Applies the owner's preset. Changed is not called, so the owner's callback does not run for its
// own request.
void TSelUserForm::CheckUsers(const std::vector<std::string>& logins)
{
    // A different node count means that items_ no longer covers the tree, and ShowTicks, which
    // walks items_, would miss the new nodes.
    const size_t before = tree_.Nodes().size();
    tree_.CheckUsers(logins);
    if (tree_.Nodes().size() != before)
        Build();   // a strangers group came in
    else
        ShowTicks();
}

void TSelUserForm::Changed()
{
    if (OnSelectedUsersChange)
        OnSelectedUsersChange(*this);
}

// Flips the node's present tick and lets ClickChecked carry it through the tree. The current item
// is set by hand because eventFilter swallows the press that would have selected the row. The
// boxes are refreshed before the callback, so the owner finds the picker up to date.
void TSelUserForm::ClickNode(int node)
{
    if (node < 0 || size_t(node) >= tree_.Nodes().size())
        return;
    tvUsers->setCurrentItem(ItemOf(node));
    tree_.ClickChecked(node, !tree_.Nodes()[size_t(node)].Ticked);
    ShowTicks();
    Changed();
}

void TSelUserForm::ToggleSelectedByKey()
{
    QTreeWidgetItem* item = tvUsers->currentItem();
    if (!item)
        return;
    const int node = item->data(0, kPickerNodeRole).toInt();
    // SetNodeChecked is used here in place of ClickChecked, which keeps the change to this one
    // node.
    tree_.SetNodeChecked(node, !tree_.Nodes()[size_t(node)].Ticked);
    ShowTicks();
    Changed();
}

bool TSelUserForm::eventFilter(QObject* watched, QEvent* event)
{
    // The second press of a quick pair arrives as a double click. Counting it too makes two fast
    // clicks tick and untick, and keeps the view from expanding the row instead.
    if (watched == tvUsers->viewport() && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        QTreeWidgetItem* item = tvUsers->itemAt(at);
        if (item) {
            // Only a press on the box itself ticks; the rest of the row selects.
            QStyleOptionViewItem option;
            option.initFrom(tvUsers);
            // The item's rectangle and the mouse position are both in viewport coordinates, so
            // they can be compared directly.
            option.rect = tvUsers->visualItemRect(item);
            // The style must know that the row has both a box and a picture to work out where the
            // box lies.
            option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
            const QRect box = tvUsers->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tvUsers);
            if (box.contains(at)) {
                ClickNode(item->data(0, kPickerNodeRole).toInt());
                // Swallowed, so the view does not handle the same press again.
                return true;
            }
        }
    }
    if (watched == tvUsers && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        ToggleSelectedByKey();
        return true;
    }
    return ui::TTalvaneSkinForm::eventFilter(watched, event);
}

// The frame's right() is its last column, hence the 1; half of the width difference between frame
// and client area is the side border. With a frame at 100, 816 wide around 800, the client area
// ends at 908 and the picker goes to 915 + 1 + 6 - 8 = 914. A low owner still gets a picker 120
// high.
void TSelUserForm::DockTo(QWidget& owner, int topOffset)
{
    const QRect frame = owner.frameGeometry();
    resize(200, std::max(120, frame.height() - topOffset));
    move(frame.right() + 1 + 6 - (frame.width() - owner.width()) / 2, frame.top() + topOffset);
    show();
    raise();
}

void TSelUserForm::closeEvent(QCloseEvent* event)
{
    // Only the owner ends the picker.
    event->ignore();
}

} // namespace talvane::windows
