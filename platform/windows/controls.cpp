// Control wrappers over the Qt widgets a dialog template built.
#include "platform/windows/controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <algorithm>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <string_view>

#include "platform/system/cp932.h"
#include "platform/windows/ddx.h"
#include "platform/windows/dialog.h"

namespace {

// Draws a cell as the style does, selection included, then the grid lines on
// its right and bottom edges.
class GridLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The style's own painting goes first so that the grey lines land on top of the selection
    // background. Only the right and bottom edges are drawn, so neighbouring cells share one line
    // rather than doubling it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // Saving and restoring keeps the grey pen from carrying over into whatever the same
        // painter draws next.
        painter->save();
        painter->setPen(QColor(0xC0, 0xC0, 0xC0));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

}  // namespace

// Only the scroll bar width, the edge width and the icon sizes are answered. The edge is a fixed 2
// pixels, and every other index gives 0.
int GetSystemMetrics(int index)
{
    const QStyle* style = QApplication::style();
    switch (index) {
    case SM_CXVSCROLL: return style->pixelMetric(QStyle::PM_ScrollBarExtent);
    case SM_CXEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON: return style->pixelMetric(QStyle::PM_LargeIconSize);
    default: return 0;
    }
}

QWidget* GetFocus()
{
    return QApplication::focusWidget();
}

// A widget is attached only on the first exchange. Later exchanges keep the control bound to that
// first widget.
void DDX_Control(CDataExchange* pDX, unsigned id, CWndControl& control)
{
    if (control.GetWidget() == nullptr)
        control.Attach(pDX->m_pDlgWnd->GetDlgItem(id));
}

// --- CWndControl --------------------------------------------------------------

BOOL CWndControl::EnableWindow(BOOL enable)
{
    if (m_widget == nullptr)
        return FALSE;
    // The result reports the state before the change, as TRUE when the control was disabled. For
    // example, enabling a disabled control returns TRUE.
    const BOOL wasDisabled = m_widget->isEnabled() ? FALSE : TRUE;
    m_widget->setEnabled(enable != FALSE);
    return wasDisabled;
}

BOOL CWndControl::IsWindowEnabled() const
{
    return m_widget != nullptr && m_widget->isEnabled() ? TRUE : FALSE;
}

// The rectangle is zeroed first, so a control with no widget reports an empty client area. Left
// and top always stay 0.
void CWndControl::GetClientRect(RECT* rect) const
{
    *rect = RECT{0, 0, 0, 0};
    if (m_widget == nullptr)
        return;
    // The client area of a framed control is its size less the frame.
    const QRect r = m_widget->contentsRect();
    rect->right = r.width();
    rect->bottom = r.height();
}

// --- CListCtrl ----------------------------------------------------------------

QTreeWidget* CListCtrl::Tree() const
{
    return qobject_cast<QTreeWidget*>(m_widget);
}

DWORD CListCtrl::GetExtendedStyle() const
{
    return m_exStyle;
}

// The style is stored even when no tree widget is attached, and the previous value is returned. Of
// its bits, only full-row selection and grid lines change the widget.
DWORD CListCtrl::SetExtendedStyle(DWORD style)
{
    const DWORD old = m_exStyle;
    m_exStyle = style;
    if (QTreeWidget* t = Tree()) {
        t->setSelectionBehavior((style & LVS_EX_FULLROWSELECT) ? QAbstractItemView::SelectRows
                                                               : QAbstractItemView::SelectItems);
        // Grid lines come from the item delegate, not a style sheet: styling
        // the items by sheet loses the selection's background while keeping
        // its text colour, so a selected row read white on white.
        const bool hasGrid = dynamic_cast<GridLineDelegate*>(t->itemDelegate()) != nullptr;
        // The delegate is swapped only when grid lines are turned on or off. Repeating a call with
        // the same flags leaves the current delegate in place.
        if ((style & LVS_EX_GRIDLINES) && !hasGrid)
            t->setItemDelegate(new GridLineDelegate(t));
        else if (!(style & LVS_EX_GRIDLINES) && hasGrid)
            t->setItemDelegate(new QStyledItemDelegate(t));
    }
    return old;
}

// The tree widget has no way to insert a column, so the labels and widths are gathered, spliced
// and set again. col is clamped to 0..count first. For example, widths {80,120} with width 50
// inserted at col 1 become {80,50,120}, and a col of 10 on two columns appends at 2.
int CListCtrl::InsertColumn(int col, const std::string& heading, int format, int width)
{
    QTreeWidget* t = Tree();
    if (t == nullptr)
        return -1;
    const int count = t->columnCount();
    col = std::clamp(col, 0, count);
    QStringList labels;
    for (int i = 0; i < count; ++i)
        labels << t->headerItem()->text(i);
    labels.insert(col, cp932::ToQString(heading));
    std::vector<int> widths;
    for (int i = 0; i < count; ++i)
        widths.push_back(t->columnWidth(i));
    widths.insert(widths.begin() + col, width);
    // The column count grows before the labels and widths are applied, so the new last column
    // exists to take them.
    t->setColumnCount(count + 1);
    t->setHeaderLabels(labels);
    // The loop runs to count inclusive so that it also covers the new column.
    for (int i = 0; i <= count; ++i) {
        t->header()->setSectionResizeMode(i, QHeaderView::Interactive);
        t->setColumnWidth(i, widths[static_cast<size_t>(i)]);
    }
    (void)format;  // every column is left-aligned
    // The index returned is the clamped one, where the column really went.
    return col;
}

int CListCtrl::GetColumnWidth(int col) const
{
    const QTreeWidget* t = Tree();
    return t != nullptr && col >= 0 && col < t->columnCount() ? t->columnWidth(col) : 0;
}

std::string CListCtrl::GetColumnHeading(int col) const
{
    const QTreeWidget* t = Tree();
    if (t == nullptr || col < 0 || col >= t->columnCount())
        return {};
    return cp932::FromQString(t->headerItem()->text(col));
}

int CListCtrl::GetColumnCount() const
{
    const QTreeWidget* t = Tree();
    return t != nullptr ? t->columnCount() : 0;
}

// row is clamped the same way, so an out-of-range row appends. The text goes into column 0 only,
// and no code-page bytes are kept for that cell.
int CListCtrl::InsertItem(int row, const std::string& text)
{
    QTreeWidget* t = Tree();
    if (t == nullptr)
        return -1;
    row = std::clamp(row, 0, t->topLevelItemCount());
    auto* item = new QTreeWidgetItem();
    item->setText(0, cp932::ToQString(text));
    t->insertTopLevelItem(row, item);
    return row;
}

namespace {

// Beside its shown text, a cell keeps the code-page text it was given, so
// that giving it the same text again is seen without a conversion.
constexpr int kCodePageTextRole = Qt::UserRole;

// A cell whose text was never set through SetItemText holds no bytes, so it never counts as
// holding the text and is always written.
bool CellHolds(const QTreeWidgetItem& item, int col, const std::string& text)
{
    const QVariant held = item.data(col, kCodePageTextRole);
    if (!held.isValid())
        return false;
    const QByteArray bytes = held.toByteArray();
    return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())) == text;
}

}  // namespace

// A cell that holds the text already is left as it is.
BOOL CListCtrl::SetItemText(int row, int col, const std::string& text)
{
    QTreeWidget* t = Tree();
    if (t == nullptr || row < 0 || row >= t->topLevelItemCount() || col < 0 || col >= t->columnCount())
        return FALSE;
    QTreeWidgetItem* item = t->topLevelItem(row);
    // A cell that already holds these bytes skips the conversion and the widget update.
    if (CellHolds(*item, col, text))
        return TRUE;
    item->setText(col, cp932::ToQString(text));
    // The bytes are stored together with the shown text, so the next comparison sees exactly what
    // this call set.
    item->setData(col, kCodePageTextRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    return TRUE;
}

// The shown text is converted back through the code page; the bytes kept by SetItemText are not
// read here.
std::string CListCtrl::GetItemText(int row, int col) const
{
    const QTreeWidget* t = Tree();
    if (t == nullptr || row < 0 || row >= t->topLevelItemCount())
        return {};
    return cp932::FromQString(t->topLevelItem(row)->text(col));
}

BOOL CListCtrl::DeleteAllItems()
{
    QTreeWidget* t = Tree();
    if (t == nullptr)
        return FALSE;
    t->clear();
    return TRUE;
}

int CListCtrl::GetItemCount() const
{
    const QTreeWidget* t = Tree();
    return t != nullptr ? t->topLevelItemCount() : 0;
}

// The search starts at the row after start, so start -1 begins at row 0. For example, with rows 2
// and 4 selected and LVNI_SELECTED: start -1 gives 2, start 2 gives 4, start 4 gives -1. Without
// that flag the next row is returned whatever its state.
int CListCtrl::GetNextItem(int start, int flags) const
{
    const QTreeWidget* t = Tree();
    if (t == nullptr)
        return -1;
    for (int row = start + 1; row < t->topLevelItemCount(); ++row) {
        if (!(flags & LVNI_SELECTED) || t->topLevelItem(row)->isSelected())
            return row;
    }
    return -1;
}

void CListCtrl::SetItemSelected(int row, bool selected)
{
    QTreeWidget* t = Tree();
    if (t != nullptr && row >= 0 && row < t->topLevelItemCount())
        t->topLevelItem(row)->setSelected(selected);
}

// --- CButton, CComboBox, CEdit -------------------------------------------------

int CButton::GetCheck() const
{
    const auto* b = qobject_cast<QAbstractButton*>(m_widget);
    return b != nullptr && b->isChecked() ? 1 : 0;
}

void CButton::SetCheck(int check)
{
    if (auto* b = qobject_cast<QAbstractButton*>(m_widget))
        b->setChecked(check != 0);
}

int CComboBox::GetCurSel() const
{
    const auto* c = qobject_cast<QComboBox*>(m_widget);
    return c != nullptr ? c->currentIndex() : -1;
}

int CComboBox::SetCurSel(int index)
{
    auto* c = qobject_cast<QComboBox*>(m_widget);
    if (c == nullptr)
        return -1;
    // An index with no item clears the selection.
    const bool valid = index >= 0 && index < c->count();
    // An index of -1 makes the combo box show no item, and -1 is then returned as well.
    c->setCurrentIndex(valid ? index : -1);
    return valid ? index : -1;
}

int CComboBox::GetCount() const
{
    const auto* c = qobject_cast<QComboBox*>(m_widget);
    return c != nullptr ? c->count() : 0;
}

int CComboBox::AddString(const std::string& text)
{
    auto* c = qobject_cast<QComboBox*>(m_widget);
    if (c == nullptr)
        return -1;
    c->addItem(cp932::ToQString(text));
    // The result is the index of the item just added, one less than the new count.
    return c->count() - 1;
}

std::string CComboBox::GetLBText(int index) const
{
    const auto* c = qobject_cast<QComboBox*>(m_widget);
    return c != nullptr && index >= 0 && index < c->count() ? cp932::FromQString(c->itemText(index))
                                                            : std::string();
}

void CComboBox::ResetContent()
{
    if (auto* c = qobject_cast<QComboBox*>(m_widget))
        c->clear();
}

std::string CEdit::GetText() const
{
    return GetEditText(m_widget);
}

void CEdit::SetText(const std::string& text)
{
    SetEditText(m_widget, text);
}

void CEdit::SetLimitText(size_t maxBytes)
{
    LimitEditText(m_widget, maxBytes);
}

// --- CListBox -------------------------------------------------------------------
// Every change here blocks the list's signals: only the user's own choices
// are reported as selection changes.

QListWidget* CListBox::List() const
{
    return qobject_cast<QListWidget*>(m_widget);
}

int CListBox::GetCount() const
{
    const QListWidget* l = List();
    return l != nullptr ? l->count() : 0;
}

// Rows are scanned in order, so the first selected row is the one returned; LB_ERR means no row is
// selected.
int CListBox::GetCurSel() const
{
    const QListWidget* l = List();
    if (l == nullptr)
        return LB_ERR;
    for (int i = 0; i < l->count(); ++i) {
        if (l->item(i)->isSelected())
            return i;
    }
    return LB_ERR;
}

int CListBox::SetCurSel(int index)
{
    QListWidget* l = List();
    if (l == nullptr)
        return LB_ERR;
    // The blocker lasts to the end of the function, covering both the clearing and the selecting.
    const QSignalBlocker quiet(l);
    if (index < 0 || index >= l->count()) {
        l->clearSelection();
        return LB_ERR;
    }
    // ClearAndSelect makes the row the current one and also the only selected one.
    l->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    return index;
}

int CListBox::AddString(const std::string& text)
{
    return InsertString(-1, text);
}

int CListBox::InsertString(int index, const std::string& text)
{
    QListWidget* l = List();
    // An index past the end is refused, while any negative index appends; AddString relies on this
    // by passing -1.
    if (l == nullptr || index > l->count())
        return LB_ERR;
    const QSignalBlocker quiet(l);
    const int row = index < 0 ? l->count() : index;
    l->insertItem(row, cp932::ToQString(text));
    return row;
}

int CListBox::DeleteString(int index)
{
    QListWidget* l = List();
    if (l == nullptr || index < 0 || index >= l->count())
        return LB_ERR;
    const QSignalBlocker quiet(l);
    // The selection state has to be read before the item is taken out of the list.
    const bool wasSelected = l->item(index)->isSelected();
    delete l->takeItem(index);
    // The view would move the selection on to the next entry.
    if (wasSelected) {
        l->clearSelection();
        // Setting the current row to -1 with NoUpdate drops the current item without selecting
        // anything.
        l->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    }
    // The result is the number of entries left after the removal.
    return l->count();
}

std::string CListBox::GetText(int index) const
{
    const QListWidget* l = List();
    if (l == nullptr || index < 0 || index >= l->count())
        return {};
    return cp932::FromQString(l->item(index)->text());
}

void CListBox::ResetContent()
{
    if (QListWidget* l = List()) {
        const QSignalBlocker quiet(l);
        l->clear();
    }
}

// --- CStatic --------------------------------------------------------------------

void CStatic::SetWindowText(const std::string& text)
{
    // The label shows LF where the text holds CR LF. GetWindowText turns each LF back into CR LF,
    // so CR LF text reads back as given, while a lone LF comes back as CR LF.
    if (auto* label = qobject_cast<QLabel*>(m_widget))
        label->setText(cp932::ToQString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

std::string CStatic::GetWindowText() const
{
    const auto* label = qobject_cast<const QLabel*>(m_widget);
    // The label's text is copied before replace is called, because replace changes the string it
    // is called on.
    return label != nullptr
               ? cp932::FromQString(QString(label->text()).replace(u'\n', QStringLiteral("\r\n")))
               : std::string();
}
