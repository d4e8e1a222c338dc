// Test helper: what a menu emitted, and its entries found the way a user finds them, by the
// texts on the way to them ("Assign addresses:" then "192.168.1.9").
#pragma once

#include "ui/menu_prototype.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QStringList>
#include <QTranslator>
#include <gtest/gtest.h>

struct menu_emission {
    QVariant cmd;
    QVariantList args;
    bool checked = false;
};

class menu_probe {
public:
    explicit menu_probe(dynmenu::menu_prototype& menu)
    {
        QObject::connect(&menu, &dynmenu::menu_prototype::menu_executed,
                         [this](const QVariant& cmd, const QVariantList& args, bool checked) {
                             emitted.append({cmd, args, checked});
                         });
    }

    // The action at the end of the path of texts; null when there is none.
    static QAction* find(QMenu* root, const QStringList& path)
    {
        QMenu* menu = root;
        for (int i = 0; i < path.size(); ++i) {
            QAction* found = nullptr;
            for (QAction* a : menu->actions())
                if (!a->isSeparator() && a->text() == path.at(i))
                    found = a;
            if (found == nullptr)
                return nullptr;
            if (i + 1 == path.size())
                return found;
            menu = found->menu();
            if (menu == nullptr)
                return nullptr;
        }
        return nullptr;
    }

    // The menu as it is drawn: one line per entry, "-" for a separator, a submenu's entries
    // indented under its title followed by ":".
    static QStringList layout(const QMenu* menu, const QString& indent = QString())
    {
        QStringList out;
        for (const QAction* a : menu->actions()) {
            if (a->isSeparator()) {
                out.append(indent + QStringLiteral("-"));
            } else if (a->menu() != nullptr) {
                out.append(indent + a->text() + QStringLiteral(" >"));
                out.append(layout(a->menu(), indent + QStringLiteral("  ")));
            } else {
                out.append(indent + a->text() + (a->isCheckable() ? (a->isChecked() ? " [x]" : " [ ]") : ""));
            }
        }
        return out;
    }

    QList<menu_emission> emitted;
};

// Translates every text of one translation context by marking it with "~", to see which texts
// of a menu follow a change of language.
class marking_translator : public QTranslator {
public:
    explicit marking_translator(const char* context) : context_(context) { }

    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (QLatin1String(context) != context_)
            return QString();
        return QStringLiteral("~") + QString::fromUtf8(source);
    }
    bool isEmpty() const override { return false; }

    // Retranslates the menu with every text of the context marked, and gives the layout.
    static QStringList marked_layout(dynmenu::menu_prototype& menu, const QMenu* root, const char* context)
    {
        marking_translator translator(context);
        QCoreApplication::installTranslator(&translator);
        menu.retranslate();
        QCoreApplication::removeTranslator(&translator);
        return menu_probe::layout(root);
    }

    // The texts of the layout, without indent, that are no separator and carry no mark.
    static QStringList unmarked(const QStringList& layout)
    {
        QStringList out;
        for (const QString& line : layout) {
            const QString text = line.trimmed();
            if (text != "-" && !text.startsWith("~"))
                out.append(text);
        }
        return out;
    }

private:
    QLatin1String context_;
};
