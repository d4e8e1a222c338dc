/*
 * Builds a small fixed tree of titled pages and presents it to Qt views. fill creates the nodes,
 * and each index carries a plain pointer to its node, so parent, rowCount and data need no search
 * from the root. nodes_ owns the nodes, which makes those pointers good only until the next fill.
 */
#include "model/items/settings_groups_model.h"

settings_groups_model::settings_groups_model()
{
    fill();
}

settings_groups_model::~settings_groups_model() = default;

void settings_groups_model::fill()
{
    // The reset has to enclose the whole rebuild: clearing nodes_ frees the nodes that earlier
    // indexes point to, and the reset tells views to drop those indexes.
    beginResetModel();
    top_.clear();
    nodes_.clear();
    const auto make = [this](quint32 id, const QString& title, const char* icon, node* parent) {
        auto n = std::make_shared<node>();
        n->id = id;
        n->title = title;
        n->icon = QIcon(QString::fromLatin1(icon));
        n->parent = parent;
        nodes_.append(n);
        (parent != nullptr ? parent->children : top_).append(n.get());
        return n.get();
    };
    // The order of these calls sets the rows, not the ids: Autorun, id 2, is row 0 below
    // Scripting, so Behavior, id 3, is row 2 at the top.
    make(0, tr("General"), ":icn/main", nullptr);
    node* scripting = make(1, tr("Scripting"), ":svg/load", nullptr);
    make(2, tr("Autorun"), ":svg/load", scripting);
    make(3, tr("Behavior"), ":svg/edit_file", nullptr);
    make(4, tr("Help"), ":svg/question", nullptr);
    endResetModel();
}

const QList<settings_groups_model::node*>& settings_groups_model::siblings_of(const node* n) const
{
    return n->parent != nullptr ? n->parent->children : top_;
}

QModelIndex settings_groups_model::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    const QList<node*>& list = parent.isValid() ? static_cast<const node*>(parent.internalPointer())->children : top_;
    if (row >= list.size())
        return {};
    return createIndex(row, column, list.at(row));
}

QModelIndex settings_groups_model::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    const node* n = static_cast<const node*>(index.internalPointer());
    if (n->parent == nullptr)
        return {};
    // An index needs the parent's row among its own siblings: for Autorun this finds Scripting at
    // 1 in top_.
    return createIndex(static_cast<int>(siblings_of(n->parent).indexOf(n->parent)), 0, n->parent);
}

int settings_groups_model::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return top_.size();
    return parent.column() == 0 ? static_cast<const node*>(parent.internalPointer())->children.size() : 0;
}

int settings_groups_model::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant settings_groups_model::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const node* n = static_cast<const node*>(index.internalPointer());
    switch (role) {
    case Qt::DecorationRole:
        return n->icon;
    case Qt::UserRole:
        return n->id;
    case Qt::DisplayRole:
        return n->title;
    default:
        return {};
    }
}
