// Test helper: the real core in window mode with the settings window opened as a user opens
// it (the main window's "Settings" action), and the ways a user reaches its fields: the page
// tree, keys typed into fields, buttons clicked.
#pragma once

#include "ui/settings_window.h"
#include "ui_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>

namespace ui_test {

class settings_fixture : public window_fixture {
protected:
    void SetUp() override
    {
        window_fixture::SetUp();
        ASSERT_TRUE(start_windows());
    }

    void open_settings() { action("act_settings")->trigger(); }

    settings::window& dialog() { return *windows->settings_window(); }

    template <typename T = QWidget>
    T* field(const char* name)
    {
        T* found = dialog().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    void click(const char* name) { QTest::mouseClick(field<QAbstractButton>(name), Qt::LeftButton); }

    // Check boxes and radio buttons take Space as a click.
    void toggle(const char* name)
    {
        auto* box = field<QAbstractButton>(name);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
    }

    void press(QDialogButtonBox::StandardButton which)
    {
        QTest::mouseClick(field<QDialogButtonBox>("buttons")->button(which), Qt::LeftButton);
    }

    // Replaces the text of a line or spin box as typed keys.
    void type_into(const char* name, const QString& text)
    {
        QWidget* target = field(name);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(target, Qt::Key_Delete);
        QTest::keyClicks(target, text);
    }

    // The page tree item with that title (searched in depth), activated by a double click (Return
    // would also press the dialog's default button, as in any dialog).
    void go_to(const QString& title)
    {
        auto* tree = field<QTreeView>("groups");
        const QModelIndexList found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, title, 1,
                                                           Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1) << title.toStdString();
        tree->expandAll();
        const QPoint at = tree->visualRect(found.first()).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }

    int page() { return field<QStackedWidget>("fields")->currentIndex(); }

    // The rows of a list or table, column 0 as shown.
    static QStringList rows(const QAbstractItemView* view)
    {
        QStringList out;
        for (int r = 0; r < view->model()->rowCount(); ++r)
            out.append(view->model()->index(r, 0).data().toString());
        return out;
    }
};

}  // namespace ui_test
