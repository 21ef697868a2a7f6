#pragma once
// Table model over the list control's records: texts, column formats and the colours that the
// custom-draw rule gives each cell.

#include "ui/CListCtrlEx.h"

#include <QAbstractTableModel>

namespace nimbrel::qt {

class ListCtrlModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    ListCtrlModel(CListCtrlEx& list, QObject* parent);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The records changed; returns true when rows or columns were added or removed.
    bool Refresh();
    // One cell changed; false (nothing done) when the rows or columns no longer match the
    // records, which then need a Refresh.
    bool CellChanged(int row, int column);

  private:
    CListCtrlEx& list_;
    int rows_ = 0;
    int columns_ = 0;
};

QColor ToQColor(ColorRef color);
ColorRef ToColorRef(const QColor& color);

} // namespace nimbrel::qt
