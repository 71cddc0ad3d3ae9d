#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <array>
#include <string>
#include <vector>

#include "BrevantaDoc.h"

namespace brevanta {
class CBrevantaView;
}

namespace brevanta::gui {

class GridWidget;

// Tells assistive technology what changed in the grid since it last told: boxes checked or
// cleared, markers in the descriptions, instruments in the names, the focus cell, and a new
// layout or pattern as a reset of the table. The play column is no part of it.
class GridAnnouncer {
  public:
    // Takes the grid as it is now as told.
    void Remember(CBrevantaView& view);
    // The next announcement starts the table afresh (another pattern was opened).
    void Reset() { m_resetPending = true; }
    void Announce(GridWidget& grid);

  private:
    // What the announcements compare, read under the document's lock.
    struct Snapshot {
        int columns = 0;
        BoxGrid boxes{};
        std::array<int, kSlots> instruments{};
        std::vector<std::string> descriptions;
        int focusRow = 0;
        int focusColumn = 0;
    };
    static Snapshot Capture(CBrevantaView& view);
    void Take(Snapshot now);

    BoxGrid m_boxes{};
    std::array<int, kSlots> m_instruments{};
    std::vector<std::string> m_descriptions;
    int m_columns = -1;
    int m_focus = -1;
    bool m_focusShown = false;
    bool m_resetPending = false;
};

// The grid as a screen reader sees it: a table of the 16 lanes of both strips by the used
// columns, whose cells are the boxes. The gap band between the strips is no row of it;
// while the keyboard focus is there, the table's description names the position.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    static constexpr int kRows = 16;

    explicit GridAccessible(GridWidget* grid);
    ~GridAccessible() override;

    // The factory for QAccessible::installFactory.
    static QAccessibleInterface* Factory(const QString& className, QObject* object);

    GridWidget* Grid() const;
    // Grid row (1-8, 11-18) of a table row, and back (-1 for the gap band).
    static int GridRow(int tableRow);
    static int TableRow(int gridRow);

    void* interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    QString text(QAccessible::Text type) const override;

    // QAccessibleTableInterface.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int rowCount() const override { return kRows; }
    int columnCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    // Forgets the cells of columns no longer used.
    void DropCellsFrom(int column);

  private:
    mutable QHash<int, QAccessible::Id> m_cells;
};

}  // namespace brevanta::gui
