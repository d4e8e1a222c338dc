// Checkable list of the hardware targets of the pack selected in the firmware-pack dialog.
// GUI thread only.
#pragma once

#include "model/packs/device_list.h"

#include <QAbstractListModel>
#include <QIcon>

class pack_content_model : public QAbstractListModel {
    Q_OBJECT
public:
    explicit pack_content_model(QObject* parent = nullptr);
    ~pack_content_model() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void set_content(const model_structures::device_list& list);
    const model_structures::device_list& content() const { return content_; }

private:
    model_structures::device_list content_;
    QIcon icon_;
};
