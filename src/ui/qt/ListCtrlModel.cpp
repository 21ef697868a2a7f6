/*
 * Presents a list control's records to Qt views as a flat, read-only table, fetching texts,
 * formats and colours from the list on request. Only the row and column counts are copied here,
 * because views have to be told when the size changes. After a change to the records, CellChanged
 * announces one cell and Refresh the whole table; until then the views work with the old counts.
 */
#include "ui/qt/ListCtrlModel.h"

#include <QBrush>
#include <QColor>

namespace nimbrel::qt {
namespace {

Qt::Alignment AlignmentOf(int format) {
    // The low two bits hold the alignment; without the mask, a centred column with further format
    // flags would fall through to left.
    switch (format & 3) {
    case LVCFMT_CENTER:
        return Qt::AlignCenter;
    case LVCFMT_RIGHT:
        return Qt::AlignRight | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

} // namespace

QColor ToQColor(ColorRef color) {
    return QColor(RedOf(color), GreenOf(color), BlueOf(color));
}

ColorRef ToColorRef(const QColor& color) {
    return Rgb(static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
               static_cast<std::uint8_t>(color.blue()));
}

// The list is kept by reference and must outlive the model.
ListCtrlModel::ListCtrlModel(CListCtrlEx& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list), rows_(list.GetItemCount()),
      columns_(list.ColumnCountInModel()) {}

int ListCtrlModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children; returning the count for them would
    // make the table look like a tree.
    return parent.isValid() ? 0 : rows_;
}

int ListCtrlModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

QVariant ListCtrlModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(list_.GetItemText(row, column));
    case Qt::TextAlignmentRole: {
        const ListColumn* c = list_.GetColumn(column);
        return QVariant::fromValue(AlignmentOf(c ? c->format : LVCFMT_LEFT));
    }
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        // Stages before the sub-item stage only ask for per-cell notifications.
        const CustomDrawResult r =
            list_.OnCustomDraw(CDDS_SUBITEMPREPAINT, row, column, kColorNotSet, kColorNotSet);
        const ColorRef color = role == Qt::BackgroundRole ? r.background : r.textColor;
        // Both colour roles ask the same draw rule and take one half of its answer. An empty
        // result leaves the cell to the view's own palette.
        if (!r.handled || color == kColorNotSet) {
            return {};
        }
        return QBrush(ToQColor(color));
    }
    default:
        return {};
    }
}

QVariant ListCtrlModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    const ListColumn* c = list_.GetColumn(section);
    if (!c) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromStdString(c->header);
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(AlignmentOf(c->format));
    }
    return {};
}

Qt::ItemFlags ListCtrlModel::flags(const QModelIndex& index) const {
    return index.isValid() ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags;
}

bool ListCtrlModel::CellChanged(int row, int column) {
    if (list_.GetItemCount() != rows_ || list_.ColumnCountInModel() != columns_ || row < 0 ||
        row >= rows_ || column < 0 || column >= columns_) {
        return false;
    }
    const QModelIndex cell = index(row, column);
    Q_EMIT dataChanged(cell, cell);
    return true;
}

bool ListCtrlModel::Refresh() {
    const int rows = list_.GetItemCount();
    const int columns = list_.ColumnCountInModel();
    // A reset makes views drop their selection, so it is kept for a change of size. One row
    // removed and another added leaves the counts equal and is announced as changed contents.
    if (rows != rows_ || columns != columns_) {
        beginResetModel();
        rows_ = rows;
        columns_ = columns;
        endResetModel();
        return true;
    }
    // With no rows or no columns there is no last cell to name; a table of 0 rows and 3 columns
    // announces its headers alone.
    if (rows_ > 0 && columns_ > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
    }
    if (columns_ > 0) {
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, columns_ - 1);
    }
    return false;
}

} // namespace nimbrel::qt
