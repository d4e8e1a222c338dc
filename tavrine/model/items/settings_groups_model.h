// The settings window's page tree: General, Scripting (with Autorun below it), Behavior, Help.
// Titles are translated when the tree is filled. GUI thread only.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QList>
#include <QString>

#include <memory>

class settings_groups_model : public QAbstractItemModel {
    Q_OBJECT

public:
    struct node {
        quint32 id = 0;
        QString title;
        QList<node*> children;
        node* parent = nullptr;
        QIcon icon;
    };

    settings_groups_model();
    ~settings_groups_model() override;

    // Rebuilds the tree (model reset), so the titles follow the interface language.
    void fill();

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // DecorationRole the icon, UserRole the id, DisplayRole the title.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    const QList<node*>& siblings_of(const node* n) const;

    QList<std::shared_ptr<node>> nodes_;  // every node; the tree holds plain pointers into them
    QList<node*> top_;
};
