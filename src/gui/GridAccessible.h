#pragma once

#include <QAccessibleWidget>
#include <QHash>

namespace brevanta::gui {

class GridWidget;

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
