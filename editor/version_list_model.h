#pragma once

#include <QAbstractListModel>
#include <QStringList>

namespace arena {

// The saved versions pop-up's rows. Titles are made when shown, so refreshing a list of
// thousands of versions only swaps the labels.
class VersionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setLabels(QStringList labels);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QStringList labels_;
};

} // namespace arena
