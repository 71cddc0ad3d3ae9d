/*
 * Presents the grid to assistive technology as a table of checkable cells and reports what changes
 * in it. GridAccessible makes cells on demand, registers them with QAccessible and keeps their ids
 * in m_cells, while each cell reads its text and state live from the view. GridAnnouncer keeps the
 * last reported snapshot, and Announce compares a new one with it and sends events for the
 * differences. Table rows and columns count from 0 and skip the gap band, whereas the view's rows
 * and columns count from 1 and include it, so calls in both directions go through GridRow and
 * TableRow.
 */
#include "GridAccessible.h"

#include <QWindow>

#include "GridWidget.h"

namespace brevanta::gui {

namespace {

// One box of the grid; table row 0-15 and column 0 to the used columns less one.
class GridCellAccessible : public QAccessibleInterface,
                           public QAccessibleTableCellInterface,
                           public QAccessibleActionInterface {
  public:
    GridCellAccessible(GridWidget* grid, int row, int column)
        : m_grid(grid), m_row(row), m_column(column) {}

    // A cell can outlive its column when the pattern gets shorter, and can outlive the widget too.
    // The methods that read the document test this first.
    bool isValid() const override {
        return m_grid && m_column < m_grid->View().GetDocument().UsedColumns();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return m_grid ? QAccessible::queryAccessibleInterface(m_grid.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text type) const override {
        if (!isValid()) {
            return {};
        }
        CBrevantaView& view = m_grid->View();
        const int row = GridAccessible::GridRow(m_row);
        // Playback's thread writes the repeats' pass counters that a description names.
        const ViewLock::Hold hold(view.GetDocument().Lock());
        switch (type) {
            case QAccessible::Name:
                return QString::fromStdString(view.CellName(m_column + 1, row));
            case QAccessible::Description:
                return QString::fromStdString(view.CellDescription(m_column + 1, row));
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        const int row = GridAccessible::GridRow(m_row);
        // The column already counts from 0 but the grid row from 1, hence the one subtraction:
        // table column 3 in grid row 2 starts at x = 3 * kCell, y = kCell.
        const QPoint topLeft = m_grid->mapToGlobal(QPoint(kCell * m_column, kCell * (row - 1)));
        return {topLeft, QSize(kCell, kCell)};
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        CBrevantaView& view = m_grid->View();
        const int row = GridAccessible::GridRow(m_row);
        const ViewLock::Hold hold(view.GetDocument().Lock());
        state.focusable = true;
        state.checkable = true;
        state.checked = view.GetDocument().Box(row, m_column + 1) == 1;
        state.focused =
            m_grid->hasFocus() && view.FocusRow() == row && view.FocusColumn() == m_column + 1;
        return state;
    }

    // The result is an untyped pointer, so the cast to the exact base has to happen here: with
    // several bases, their parts lie at different addresses within the object.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface) {
            return static_cast<QAccessibleTableCellInterface*>(this);
        }
        if (type == QAccessible::ActionInterface) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return nullptr;
    }

    // QAccessibleTableCellInterface.
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // QAccessibleActionInterface: toggling is what a click or Space does.
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& name) override {
        if (name == toggleAction() && isValid()) {
            m_grid->ToggleCell(m_column + 1, GridAccessible::GridRow(m_row));
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        return name == toggleAction() ? QStringList{"Space"} : QStringList{};
    }

  private:
    // Becomes null by itself when the widget is destroyed, which is what isValid, window and
    // parent test.
    QPointer<GridWidget> m_grid;
    int m_row;
    int m_column;
};

}  // namespace

GridAccessible::GridAccessible(GridWidget* grid) : QAccessibleWidget(grid, QAccessible::Table) {}

// The cells have no QObject whose end would remove them, so their registry entries are deleted
// here by id.
GridAccessible::~GridAccessible() {
    for (QAccessible::Id id : std::as_const(m_cells)) {
        QAccessible::deleteAccessibleInterface(id);
    }
}

// Null for other classes lets Qt go on to its other factories.
QAccessibleInterface* GridAccessible::Factory(const QString& className, QObject* object) {
    if (className == QLatin1String(GridWidget::staticMetaObject.className()) &&
        object->isWidgetType()) {
        return new GridAccessible(static_cast<GridWidget*>(object));
    }
    return nullptr;
}

GridWidget* GridAccessible::Grid() const {
    return static_cast<GridWidget*>(widget());
}

// The first kSlots table rows are the upper strip and the rest the lower one: table row kSlots
// gives kLowerStrip exactly.
int GridAccessible::GridRow(int tableRow) {
    return tableRow < kSlots ? kUpperStrip + tableRow : kLowerStrip + tableRow - kSlots;
}

// The inverse of GridRow. Rows in neither strip, such as the gap band, give -1, which cellAt
// answers with null.
int GridAccessible::TableRow(int gridRow) {
    if (gridRow >= kUpperStrip && gridRow < kUpperStrip + kSlots) {
        return gridRow - kUpperStrip;
    }
    if (gridRow >= kLowerStrip && gridRow < kLowerStrip + kSlots) {
        return gridRow - kLowerStrip + kSlots;
    }
    return -1;
}

void* GridAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface) {
        return static_cast<QAccessibleTableInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

int GridAccessible::columnCount() const {
    return Grid()->View().GetDocument().UsedColumns();
}

int GridAccessible::childCount() const {
    return kRows * columnCount();
}

QAccessibleInterface* GridAccessible::cellAt(int row, int column) const {
    // Out of range is no cell; screen readers ask for those too.
    if (row < 0 || row >= kRows || column < 0 || column >= columnCount()) {
        return nullptr;
    }
    // Built with the fixed kColumns and not the used columns, so a cell keeps its key when the
    // pattern's length changes, and DropCellsFrom can get the column back with a remainder.
    const int key = row * kColumns + column;
    auto found = m_cells.constFind(key);
    if (found != m_cells.constEnd()) {
        return QAccessible::accessibleInterface(*found);
    }
    auto* cell = new GridCellAccessible(Grid(), row, column);
    // Registering hands the cell over to QAccessible; only the id is kept here, and later requests
    // for this position return the same object.
    m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

// Children are numbered row by row over the used columns. With 32 of them, index 70 is row 2,
// column 6. The same index therefore means another cell once the column count changes, which is
// why Announce then resets the table.
QAccessibleInterface* GridAccessible::child(int index) const {
    const int columns = columnCount();
    if (index < 0 || columns <= 0 || index >= kRows * columns) {
        return nullptr;
    }
    return cellAt(index / columns, index % columns);
}

int GridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // The cast is needed because tableCellInterface is not a const method; nothing is changed
    // through it.
    const QAccessibleTableCellInterface* cell =
        child ? const_cast<QAccessibleInterface*>(child)->tableCellInterface() : nullptr;
    if (!cell || child->parent() != this) {
        return -1;
    }
    return cell->rowIndex() * columnCount() + cell->columnIndex();
}

QAccessibleInterface* GridAccessible::childAt(int x, int y) const {
    const QPoint client = Grid()->mapFromGlobal(QPoint(x, y));
    // Tested before dividing, since integer division rounds toward zero: a point just left of or
    // above the grid would otherwise land in the first column or row.
    if (client.x() < 0 || client.y() < 0) {
        return nullptr;
    }
    return cellAt(TableRow(client.y() / kCell + 1), client.x() / kCell);
}

// Null while the focus is in the gap band, where there is no cell; text then describes the
// position on the table itself.
QAccessibleInterface* GridAccessible::focusChild() const {
    CBrevantaView& view = Grid()->View();
    if (!Grid()->hasFocus()) {
        return nullptr;
    }
    int row = 0;
    int column = 0;
    {
        const ViewLock::Hold hold(view.GetDocument().Lock());
        row = view.FocusRow();
        column = view.FocusColumn();
    }
    return cellAt(TableRow(row), column - 1);
}

// The position in the gap band is told only while the grid has the focus. Otherwise the widget's
// usual text is returned.
QString GridAccessible::text(QAccessible::Text type) const {
    CBrevantaView& view = Grid()->View();
    if (type == QAccessible::Description && Grid()->hasFocus()) {
        const ViewLock::Hold hold(view.GetDocument().Lock());
        if (TableRow(view.FocusRow()) < 0) {
            return QString::fromStdString(view.GapCellName(view.FocusColumn(), view.FocusRow()));
        }
    }
    return QAccessibleWidget::text(type);
}

QString GridAccessible::columnDescription(int column) const {
    return QString("Beat %1").arg(column + 1);
}

QString GridAccessible::rowDescription(int row) const {
    CBrevantaView& view = Grid()->View();
    // The cell's name without its beat.
    QString name;
    {
        const ViewLock::Hold hold(view.GetDocument().Lock());
        // Column 1 serves as a sample, and its beat is cut off below: "Snare, beat 1" gives
        // "Snare". Searching from the end keeps a name that contains ", beat" itself, and text
        // without it stays whole.
        name = QString::fromStdString(view.CellName(1, GridRow(row)));
    }
    return name.left(name.lastIndexOf(", beat"));
}

// Deletes the interfaces as well as the ids, so that no cell for a column the pattern no longer
// uses stays registered. The remainder of the key is the column, whatever the row.
void GridAccessible::DropCellsFrom(int column) {
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (it.key() % kColumns >= column) {
            QAccessible::deleteAccessibleInterface(it.value());
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
}

// Reads everything under one hold, so the boxes, names, descriptions and focus belong to the same
// moment. The descriptions are stored in the order of the child indexes, which lets Announce use
// one index for both.
GridAnnouncer::Snapshot GridAnnouncer::Capture(CBrevantaView& view) {
    const CBrevantaDoc& doc = view.GetDocument();
    // Playback's thread writes the repeats' pass counters that the descriptions name.
    const ViewLock::Hold hold(doc.Lock());
    Snapshot now;
    now.columns = doc.UsedColumns();
    now.boxes = doc.m_boxes;
    now.instruments = doc.m_instruments;
    now.descriptions.resize(static_cast<std::size_t>(GridAccessible::kRows * now.columns));
    for (int index = 0; index < GridAccessible::kRows * now.columns; ++index) {
        now.descriptions[index] = view.CellDescription(
            index % now.columns + 1, GridAccessible::GridRow(index / now.columns));
    }
    now.focusRow = view.FocusRow();
    now.focusColumn = view.FocusColumn();
    return now;
}

// Takes the present state as already told, without sending events, and drops a pending reset.
void GridAnnouncer::Remember(CBrevantaView& view) {
    Take(Capture(view));
}

// Leaves the focus out: Announce tracks that separately in m_focus and m_focusShown.
void GridAnnouncer::Take(Snapshot now) {
    m_resetPending = false;
    m_columns = now.columns;
    m_boxes = now.boxes;
    m_instruments = now.instruments;
    m_descriptions = std::move(now.descriptions);
}

// Sends a reset when the layout or pattern changed, then the differences cell by cell, and the
// focus last, so that a reader hears of a move after the table is up to date.
void GridAnnouncer::Announce(GridWidget& grid) {
    Snapshot now = Capture(grid.View());
    const int columns = now.columns;
    if (columns != m_columns || m_resetPending) {
        // Another layout or another pattern: the table starts afresh.
        if (auto* table =
                dynamic_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(&grid))) {
            table->DropCellsFrom(columns);
        }
        QAccessibleTableModelChangeEvent reset(&grid, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&reset);
        // Passed as a copy because the snapshot is still used below. Afterwards the stored
        // descriptions have the new size, which the loop's indexing needs, and the loop finds no
        // differences to tell.
        Take(now);
    }
    // The events name the grid as their object and a cell by its child index, so child must number
    // cells the same way.
    const auto tell = [](QAccessibleEvent&& event, int index) {
        event.setChild(index);
        QAccessible::updateAccessibility(&event);
    };
    for (int index = 0; index < GridAccessible::kRows * columns; ++index) {
        const int column = index % columns + 1;
        const int row = GridAccessible::GridRow(index / columns);
        // Both strips share the instruments: table rows 3 and kSlots + 3 have slot 3. One changed
        // instrument is thus told for two full rows.
        const int slot = (index / columns) % kSlots;
        // Compared as checked or not, as the cell's state does, so a change between two values
        // other than 1 sends no event here.
        if ((now.boxes[row - 1][column - 1] == 1) != (m_boxes[row - 1][column - 1] == 1)) {
            QAccessible::State changed;
            // This names the flag that changed, not its new value, so it is set for unchecking as
            // well.
            changed.checked = true;
            tell(QAccessibleStateChangeEvent(&grid, changed), index);
        }
        if (now.instruments[slot] != m_instruments[slot]) {
            tell(QAccessibleEvent(&grid, QAccessible::NameChanged), index);
        }
        std::string& description = now.descriptions[index];
        if (description != m_descriptions[index]) {
            // Stored one by one, since the snapshot's descriptions are not taken over as a whole
            // after the loop, unlike the boxes and instruments.
            m_descriptions[index] = std::move(description);
            tell(QAccessibleEvent(&grid, QAccessible::DescriptionChanged), index);
        }
    }
    m_boxes = now.boxes;
    m_instruments = now.instruments;

    // Packs the position into one number to compare: row 3, column 5 gives 2 * kColumns + 4. Rows
    // of the gap band count too, so moves within it are noticed.
    const int focus = (now.focusRow - 1) * kColumns + now.focusColumn - 1;
    const bool shown = grid.hasFocus();
    // The second test tells the position again when the grid regains the focus, even if it has not
    // moved.
    if (shown && (focus != m_focus || !m_focusShown)) {
        m_focus = focus;
        const int tableRow = GridAccessible::TableRow(now.focusRow);
        if (tableRow >= 0) {
            tell(QAccessibleEvent(&grid, QAccessible::Focus),
                 tableRow * columns + now.focusColumn - 1);
        } else {
            // In the gap band: the table itself, whose description names the position.
            QAccessibleEvent described(&grid, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&described);
            QAccessibleEvent focused(&grid, QAccessible::Focus);
            QAccessible::updateAccessibility(&focused);
        }
    }
    // Updated on loss of focus as well; otherwise the next gain at the same position would be
    // silent.
    m_focusShown = shown;
}

}  // namespace brevanta::gui
