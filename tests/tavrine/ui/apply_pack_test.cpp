// The firmware-pack dialog from end to end: the packs found beside the program (one that does
// not load marked " ⚠" and not to be chosen), the targets of the pack under the cursor ticked
// or not by the user, and OK flashing exactly the ticked devices of the simulator; Cancel
// flashes none.
#include "model/crypto/aes_envelope.h"
#include "model/crypto/key_derivation.h"
#include "model/packs/pack.h"
#include "support/file_bytes.h"
#include "support/pack_writer.h"
#include "ui/apply_pack.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>

namespace {

using test_support::devsim_device;
using test_support::wait_until;
using ui_test::window_fixture;

// The helpers work the dialog as a user would, through its views and buttons, while the results
// are read elsewhere: the ticks from the views' models, the flashing from the simulator's uploads
// and the task list. Packs are written as real files beside the program, so finding, decrypting
// and matching them are part of the test.
class apply_pack_test : public window_fixture {
protected:
    void SetUp() override
    {
        window_fixture::SetUp();
        script.remember = true;
    }

    // A pack for these serials, all served by one firmware, under this installation's keys.
    bool write_pack(const char* name, const QStringList& serials, const QByteArray& image)
    {
        // The installation id arrives as hex text. The keys and the hardware names are both made
        // from these same bytes, so the pack belongs to this one installation.
        const QByteArray id =
            QByteArray::fromHex(service.installation_environment().value("TAVRINE_INSTALL_ID").toLatin1());
        const key_material km(id);
        const QString version = QStringLiteral("fw-pack-1");
        const QByteArray stored_name = envelope_encrypt(version.toUtf8(), derive_key_b(km));
        // The 7 must agree with the session field written below, which tells the reader which
        // session key opens the payload. The name is under a different key, derive_key_b.
        const QByteArray payload = envelope_encrypt(image, derive_session_key(km, 7));
        test_packs::pack_writer writer(3, firmware_pack::kind_pack);
        // The 0 is the same for each serial and refers to the single firmware added below.
        for (const QString& serial : serials)
            writer.v3_hardware(test_packs::tool_hardware_name(serial, id), 0);
        // Name and payload each carry two sizes: the encrypted one counted in blocks of 16 bytes,
        // and the plain one in bytes, so that padding can be cut off. version.size() counts
        // characters, which equals the bytes only while the version stays ASCII.
        writer.v3_firmware({{86, quint32(stored_name.size() / 16), quint32(version.size()), stored_name},
                            test_packs::session_field(7),
                            {80, quint32(payload.size() / 16), quint32(image.size()), payload}});
        return writer.save(program_file(QString::fromLatin1(name)));
    }

    // The pointer is used unchecked, so the windows must have been started before this or any
    // helper built on it is called.
    apply_pack& dialog() { return *windows->pack_dialog(); }
    QListView* packs() { return dialog().findChild<QListView*>(QStringLiteral("l_packs")); }
    QListView* targets() { return dialog().findChild<QListView*>(QStringLiteral("l_devices")); }
    // The texts come in the model's row order, which lets target_row() use a position in this list
    // as a row number.
    QStringList texts(QListView* view)
    {
        QStringList out;
        for (int r = 0; r < view->model()->rowCount(); ++r)
            out.append(view->model()->index(r, 0).data().toString());
        return out;
    }
    // The pack in that row chosen as a person does: current row, then Return.
    void choose(int row)
    {
        packs()->setCurrentIndex(packs()->model()->index(row, 0));
        // The key goes straight to the list, so the test does not depend on which widget has the
        // focus.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(packs(), &enter);
    }
    // The row of the target shown with this text; -1 when none.
    int target_row(const QString& text) { return texts(targets()).indexOf(text); }
    // A text that is not shown gives row -1 and so an invalid index. Its data is empty, and
    // ticked() then answers false, the same as for an unticked target.
    QModelIndex target(const QString& text) { return targets()->model()->index(target_row(text), 0); }
    // As a click on the target's tick box.
    void tick(const QString& text, bool on)
    {
        // Ends only this helper when it fails; the calling test goes on with its next line.
        ASSERT_GE(target_row(text), 0) << text.toStdString();
        // Goes through the model with the role that the view's own tick box uses, so no mouse
        // position is needed.
        targets()->model()->setData(target(text), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    bool ticked(const QString& text) { return target(text).data(Qt::CheckStateRole).toInt() == Qt::Checked; }
    void press(QDialogButtonBox::StandardButton which)
    {
        dialog().findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(which)->click();
    }
    // Empty when the simulator has no upload for the device, since a missing JSON value reads as
    // an empty string. `device` counts from 0, so 1 stands for KB-DLG-2.
    QString uploaded_md5(int device)
    {
        return latest_upload(devsim.device(device).id).value(QStringLiteral("md5")).toString();
    }
};

}  // namespace

TEST_F(apply_pack_test, the_ticked_devices_of_the_chosen_pack_are_flashed_and_no_other)
{
    ASSERT_TRUE(devsim.start_random(3, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        for (int i = 0; i < d.size(); ++i)
            d[i].serial = QStringLiteral("KB-DLG-%1").arg(i + 1);
    })) << devsim.error().toStdString();
    QJsonObject answers;
    for (const devsim_device& d : devsim.devices())
        answers.insert(d.serial, QJsonObject{{"status", "updated"}});
    ASSERT_TRUE(start_service(answers)) << service.error().toStdString();
    ASSERT_TRUE(start_windows(false, true));
    for (const devsim_device& d : devsim.devices())
        add(d);
    // Identification gives the lines the serials that the packs' targets are matched by.
    action("act_fetch_only")->trigger();
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }));
    // Without this the wait after OK would find the event of the identification and return before
    // the flashing is done.
    events.clear();

    // The loop writes each byte, so the uninitialized start does no harm. The i / 11 term shifts
    // the pattern as it goes (byte 10 is 70, byte 11 is 77 + 1 = 78), so lost or swapped blocks
    // would change the MD5.
    QByteArray image(120000, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + i / 11);
    // The first letters of the file names fix the rows that choose() counts on: 0 is the broken
    // pack, 1 is b_cameras, 2 is c_other.
    ASSERT_TRUE(test_support::write_file(program_file(QStringLiteral("a_broken.tqpack")),
                                         QByteArrayLiteral("not a pack at all")));
    // KB-NOBODY belongs to no simulated device, which gives the list a target that cannot be
    // flashed.
    ASSERT_TRUE(write_pack("b_cameras.tqpack", {"KB-DLG-1", "KB-NOBODY", "KB-DLG-2", "KB-DLG-3"}, image));
    ASSERT_TRUE(write_pack("c_other.tqpack", {"KB-DLG-2"}, image));

    action("act_apply_pack")->trigger();
    // The pack that does not load is said, listed, and cannot be chosen.
    ASSERT_EQ(
        script.of(QStringLiteral("message 2|Firmware package error|Unable to load firmware packages:\n\"")).size(), 1)
        << script.calls.join('\n').toStdString();
    ASSERT_TRUE(dialog().isVisible());
    EXPECT_EQ(dialog().windowTitle(), QStringLiteral("Applying firmware packages"));
    ASSERT_EQ(texts(packs()), (QStringList{"a_broken \u26A0", "b_cameras", "c_other"}));
    EXPECT_EQ(packs()->model()->flags(packs()->model()->index(0, 0)), Qt::NoItemFlags);
    // The first row cannot be chosen and no later pack is taken in its place, so there are no
    // targets until the user picks a pack.
    EXPECT_TRUE(texts(targets()).isEmpty());

    choose(2);
    // Enter chose the pack and did not accept the dialog.
    EXPECT_TRUE(dialog().isVisible());
    // Checked at once, because Return in the list could also have pressed the default button and
    // started the flashing.
    EXPECT_EQ(c->flows().task_manager().running_count(), 0u);
    EXPECT_EQ(texts(targets()), QStringList{"KB-DLG-2"});
    tick(QStringLiteral("KB-DLG-2"), false);
    choose(1);
    QStringList shown = texts(targets());
    // Sorted because the order of the targets is not what is tested here.
    shown.sort();
    ASSERT_EQ(shown, (QStringList{"KB-DLG-1", "KB-DLG-2", "KB-DLG-3", "KB-NOBODY"}));
    // A target without a line in the task list cannot be ticked.
    EXPECT_FALSE(targets()->model()->flags(target(QStringLiteral("KB-NOBODY"))).testFlag(Qt::ItemIsEnabled));
    EXPECT_TRUE(targets()->model()->flags(target(QStringLiteral("KB-DLG-1"))).testFlag(Qt::ItemIsEnabled));
    // KB-DLG-2 is in both packs and was unticked in c_other already. It is unticked here
    // separately, since a tick belongs to the pack and not to the device.
    tick(QStringLiteral("KB-DLG-2"), false);
    // Back and forth: each pack keeps its own ticks.
    choose(2);
    EXPECT_FALSE(ticked(QStringLiteral("KB-DLG-2")));
    // This also leaves b_cameras as the current pack, and that is the one OK applies: KB-DLG-1 and
    // KB-DLG-3 are ticked in it.
    choose(1);
    EXPECT_FALSE(ticked(QStringLiteral("KB-DLG-2")));
    EXPECT_TRUE(ticked(QStringLiteral("KB-DLG-1")));
    EXPECT_TRUE(ticked(QStringLiteral("KB-DLG-3")));

    press(QDialogButtonBox::Ok);
    EXPECT_FALSE(dialog().isVisible());
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }));
    // Taken from the plain image, so a match shows that the payload was decrypted and cut to its
    // true length before the upload.
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex());
    EXPECT_EQ(uploaded_md5(0), md5);
    EXPECT_TRUE(uploaded_md5(1).isEmpty());
    EXPECT_EQ(uploaded_md5(2), md5);
    EXPECT_EQ(c->flows().table_model()->at(0).status, QStringLiteral("Done upgrading"));
    // The unticked device must not report an upgrade, in line with its empty MD5 above.
    EXPECT_EQ(c->flows().table_model()->at(1).status, QStringLiteral("Updates not found"));
    EXPECT_EQ(c->flows().table_model()->at(2).status, QStringLiteral("Done upgrading"));
}

TEST_F(apply_pack_test, cancel_flashes_nothing_and_ok_with_nothing_ticked_queues_nothing)
{
    ASSERT_TRUE(devsim.start_random(1, [](QList<devsim_device>& d) {
        test_support::core_fixture_quick(d);
        d[0].serial = QStringLiteral("KB-DLG-1");
    })) << devsim.error().toStdString();
    ASSERT_TRUE(start_service({{QStringLiteral("KB-DLG-1"), QJsonObject{{"status", "updated"}}}}));
    ASSERT_TRUE(start_windows(false, true));
    add(devsim.device(0));
    action("act_fetch_only")->trigger();
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }));
    ASSERT_TRUE(write_pack("b_cameras.tqpack", {"KB-DLG-1"}, QByteArray(5000, 'f')));

    action("act_apply_pack")->trigger();
    // With a single good pack the targets are there without choose(), unlike in the test above,
    // where the first row is broken.
    ASSERT_EQ(texts(targets()), QStringList{"KB-DLG-1"});
    press(QDialogButtonBox::Cancel);
    EXPECT_FALSE(dialog().isVisible());
    action("act_apply_pack")->trigger();
    // The dialog was opened anew after Cancel, and its one target is unticked, so OK has nothing
    // to flash.
    tick(QStringLiteral("KB-DLG-1"), false);
    press(QDialogButtonBox::Ok);
    EXPECT_EQ(c->flows().task_manager().running_count(), 0u);
    // Run must stay available: an OK without targets may not leave the program as if it were busy.
    EXPECT_TRUE(action("act_run")->isEnabled());
    // Covers both ways out at once, the Cancel with the target still listed and the OK without a
    // tick.
    EXPECT_TRUE(latest_upload(devsim.device(0).id).isEmpty());

    // Nothing to list: both lists empty, the dialog still opens.
    press(QDialogButtonBox::Cancel);
    // Called directly with an empty list, because b_cameras still lies beside the program and the
    // menu action would find it again.
    windows->show_packs({});
    EXPECT_TRUE(dialog().isVisible());
    EXPECT_TRUE(texts(packs()).isEmpty());
    EXPECT_TRUE(texts(targets()).isEmpty());
    press(QDialogButtonBox::Cancel);

    // A language change keeps the lists as they are.
    action("act_apply_pack")->trigger();
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&dialog(), &change);
    EXPECT_EQ(texts(packs()), QStringList{"b_cameras"});
    EXPECT_EQ(texts(targets()), QStringList{"KB-DLG-1"});
    press(QDialogButtonBox::Cancel);
}

TEST_F(apply_pack_test, at_its_first_size_the_target_names_show_whole_beside_the_packs)
{
    ASSERT_TRUE(start_windows());
    // The targets are built by hand and handed to show_packs(), so no file is read and the paths
    // need not exist.
    model_structures::device_list targets;
    targets.text = QStringLiteral("/opt/packs/cameras.tqpack");
    // The middle name is the longest and decides the width that the list must offer.
    for (const char* hardware : {"8D2F6A1037C4E1B7A0", "8D2F6A1074C4E1B7A0-IPC-HX2", "8D2F6A1111C4E1B7A0"}) {
        model_structures::device_entry entry;
        entry.text = QString::fromLatin1(hardware);
        entry.info = QStringLiteral("legacy");
        entry.enabled = true;
        targets.entries.append(entry);
    }
    windows->show_packs({{false, targets.text, targets}, {true, QStringLiteral("/opt/packs/damaged.tqpack"), {}}});
    // Lets the pending show and layout events run; before that the widths below would not be the
    // final ones.
    QApplication::processEvents();
    apply_pack& dialog = *windows->pack_dialog();
    ASSERT_TRUE(dialog.isVisible());
    auto* devices = dialog.findChild<QListView*>(QStringLiteral("l_devices"));
    auto* packs = dialog.findChild<QListView*>(QStringLiteral("l_packs"));
    ASSERT_EQ(devices->model()->rowCount(), 3);
    // The viewport is measured and not the view, since frame and scroll bar take their part of the
    // view's width. sizeHintForColumn gives the width of the widest row.
    EXPECT_GE(devices->viewport()->width(), devices->sizeHintForColumn(0));
    EXPECT_FALSE(devices->horizontalScrollBar()->isVisible());
    EXPECT_GE(packs->viewport()->width(), packs->sizeHintForColumn(0));
    // Each list's title is whole above it.
    for (const char* title : {"label", "label_2"}) {
        auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(title));
        EXPECT_GE(label->width(), label->sizeHint().width()) << title;
    }
}

// Files beside the program that are no packs of a version read here are each named with what
// keeps them from being one, in the interface language, where the cause stood empty.
TEST_F(apply_pack_test, files_that_are_no_packs_are_named_with_their_cause)
{
    ASSERT_TRUE(start_windows());
    // Each case stops the reading at a different point. "FF" is a beginning of "FFCF" and so
    // counts as a cut header, while a text that starts otherwise is named as no pack; the version
    // 7 file has a complete header and fails only on its number.
    const struct {
        const char* name;
        QByteArray content;
        const char* cause;
        const char* russian;
    } cases[] = {
        {"a_text.tqpack", "not a pack at all", "it is no firmware pack (it does not begin with \"FFCF\")",
         "это не пакет прошивок (он не начинается с \"FFCF\")"},
        {"b_empty.tqpack", "", "it is empty", "он пуст"},
        {"c_magic_only.tqpack", "FFCF", "its header is cut short", "его заголовок обрезан"},
        {"d_cut_magic.tqpack", "FF", "its header is cut short", "его заголовок обрезан"},
        {"e_version_7.tqpack", test_packs::pack_writer(7, firmware_pack::kind_pack).bytes(),
         "it is a firmware pack of version 7, and only versions 2 and 3 are read",
         "это пакет прошивок версии 7, а читаются только версии 2 и 3"},
    };
    // The files are written once and serve both passes of the loop below.
    for (const auto& c : cases)
        ASSERT_TRUE(test_support::write_file(program_file(QLatin1String(c.name)), c.content));

    // English comes first because the switch to Russian is not undone within the test.
    for (const bool russian : {false, true}) {
        SCOPED_TRACE(russian ? "Russian" : "English");
        if (russian)
            choose_language(QStringLiteral("Russian (русский)"));
        // Emptied after the language was chosen, so that only the calls of this opening are left
        // to search.
        script.calls.clear();
        action("act_apply_pack")->trigger();
        const QString heading = russian ? QStringLiteral("message 2|Ошибка пакета прошивок|Невозможно загрузить "
                                                         "пакеты прошивок:\n")
                                        : QStringLiteral("message 2|Firmware package error|Unable to load firmware "
                                                         "packages:\n");
        const QStringList said = script.of(heading);
        ASSERT_EQ(said.size(), 1) << script.calls.join('\n').toStdString();
        // What follows the heading is one line for each file, so the five cases must give five
        // lines.
        const QStringList lines = said.first().mid(heading.size()).split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), int(std::size(cases))) << said.first().toStdString();
        // With the count checked above, finding each expected line also rules out extra ones;
        // their order is left open. A line is the quoted full path, a colon and the cause.
        for (const auto& c : cases)
            EXPECT_TRUE(lines.contains(
                QStringLiteral("\"%1\": %2")
                    .arg(program_file(QLatin1String(c.name)), QString::fromUtf8(russian ? c.russian : c.cause))))
                << c.name << "\n"
                << said.first().toStdString();
        // The dialog opens even when no pack loads, and it has to be closed before the next pass
        // triggers the action again.
        press(QDialogButtonBox::Cancel);
    }
}
