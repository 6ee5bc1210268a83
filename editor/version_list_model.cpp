/*
 * Holds only the raw labels; data() builds each row's title on request, numbering rows from 1, and
 * answers nothing for roles other than display and edit or for rows past the list.
 */
#include "editor/version_list_model.h"

#include "editor/version_store.h"

namespace arena {

void VersionListModel::setLabels(QStringList labels) {
    beginResetModel();
    labels_ = std::move(labels);
    endResetModel();
}

int VersionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(labels_.size());
}

QVariant VersionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= labels_.size() ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return versionTitle(labels_[index.row()], std::size_t(index.row()) + 1);
}

} // namespace arena
