// The task editor as the main window opens it: one device or a run of consecutive addresses
// added (each row in the table at once), a run past .255 or from no IPv4 address refused,
// one line edited with its stored password kept unseen until replaced, its device kind and MAC
// kept so that the update service hears of the same device, and the passwords exported as the
// setting says.
#include "model/crypto/export_password_key.h"
#include "model/csv/csv_task_file.h"
#include "model/table/main_model.h"
#include "model/tasks/task_variables.h"
#include "ui/task_edit.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>

namespace {

namespace vars = tasks::vars;
using test_support::devsim_device;
using test_support::wait_until;
using ui_test::window_fixture;

// Drives the editor through its widgets, found by object name, and through the main window's
// actions. Results are read back from the core's flows and table, so a test sees what was really
// stored and not what the form claims.
class task_edit_test : public window_fixture {
protected:
    void SetUp() override
    {
        window_fixture::SetUp();
        // The usage warning is then accepted with its box ticked, so it does not stop the start.
        script.remember = true;
    }

    // The second argument is the opposite of the first. The tests that need no network use the
    // default, and the one that talks to a device and the service passes false.
    void start(bool offline = true) { ASSERT_TRUE(start_windows(offline, !offline)); }

    task_edit& editor() { return *windows->task_editor(); }
    template <typename T>
    T* field(const char* name)
    {
        // Both the object name and the widget type must match the form, as findChild() gives null
        // otherwise.
        return editor().findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* line(const char* name) { return field<QLineEdit>(name); }

    // As typed on the keyboard, so that the field's textEdited follows.
    static void type(QLineEdit* edit, const QString& text)
    {
        // setText() would emit textChanged but not textEdited, and the form tells a typed password
        // from an untouched one. Characters are inserted into what the field already holds,
        // nothing is cleared first, and an empty text sends no event at all.
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(edit, &press);
        }
    }

    // The button is found by its standard role, so its caption does not matter.
    void press(QDialogButtonBox::StandardButton which) { field<QDialogButtonBox>("buttonBox")->button(which)->click(); }

    // "Add device..." with the host, the number of devices (a run when more than 0) and the
    // rest of the form.
    void add(const QString& host, int run = 0, const QString& password = QStringLiteral("pw"))
    {
        action("act_add")->trigger();
        // Typing an empty text does nothing, so the name stays as the freshly opened form has it.
        type(line("f_name"), QString());
        type(line("f_address"), host);
        if (run > 0) {
            // The mode comes first because the number of devices is enabled only under "Multiple".
            field<QRadioButton>("o_add_multi")->click();
            field<QSpinBox>("f_num_devices")->setValue(run);
        }
        type(line("f_user"), QStringLiteral("admin"));
        type(line("f_password"), password);
        press(QDialogButtonBox::Ok);
    }

    // The table's rows: display text and the line's endpoint, in row order.
    QList<endpoint> rows()
    {
        // The table gives the order and each row's ident, the ident finds the flow, and the flow's
        // variables give the endpoint. A row's ident must therefore still have a flow behind it.
        QList<endpoint> out;
        for (int row = 0; row < c->flows().table_model()->rowCount(); ++row)
            out.append(vars::endpoint_of(*c->flows().task_manager().flow(c->flows().table_model()->at(row).ident)));
        return out;
    }
    QStringList hosts()
    {
        QStringList out;
        for (const endpoint& e : rows())
            out.append(e.host);
        return out;
    }

    // Edits the table's row through the window's "Edit" action.
    void edit_row(int row)
    {
        // ClearAndSelect drops the earlier selection, so "Edit" gets this row alone. The row
        // counts in the view's model, and the tests use the same number with rows().
        table()->selectionModel()->select(table()->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
        action("act_edit")->trigger();
    }

    // A line as discovery or identification leaves it: device kind 1, a MAC, the device hash as
    // its password.
    QString add_known_line(const QString& password, bool encrypted)
    {
        // The line goes straight into the flows without the editor, as it needs values the form
        // has no fields for. Each call makes a new ident, so two lines with the same name and host
        // remain separate.
        task_element e = task_element::with_new_ident();
        e.endpoint.name = QStringLiteral("Yard");
        e.endpoint.host = QStringLiteral("127.0.0.7");
        e.endpoint.port = 34567;
        e.endpoint.user = QStringLiteral("admin");
        e.endpoint.password = password;
        e.endpoint.password_encrypted = encrypted;
        e.endpoint.mac = QStringLiteral("00:12:31:aa:bb:cc");
        e.endpoint.mtype = 1;
        // Derived last, once the endpoint is filled in. A field set after this line would be
        // missing from the device.
        e.device = endpoint::to_device(e.endpoint);
        c->flows().add_task_element(e);
        return e.ident;
    }
};

}  // namespace

TEST_F(task_edit_test, a_new_device_starts_empty_with_the_default_port_one_address_and_a_hidden_password)
{
    start();
    action("act_add")->trigger();
    EXPECT_TRUE(editor().isVisible());
    EXPECT_EQ(editor().windowTitle(), QStringLiteral("Add task"));
    EXPECT_EQ(field<QSpinBox>("f_port")->value(), 34567);
    EXPECT_TRUE(field<QRadioButton>("o_add_single")->isChecked());
    // The number of devices does not apply to a single address, so the field is locked until
    // "Multiple" is chosen.
    EXPECT_FALSE(field<QSpinBox>("f_num_devices")->isEnabled());
    // isHidden() reports the widget's own state, whereas isVisible() also depends on its parents
    // being shown.
    EXPECT_TRUE(field<QLabel>("l_range")->isHidden());
    EXPECT_FALSE(field<QLabel>("l_add_mode")->isHidden());
    EXPECT_EQ(line("f_password")->echoMode(), QLineEdit::Password);
    type(line("f_password"), QStringLiteral("s3cret"));
    // displayText() is what appears on screen, here mask characters, while text() would still
    // return the password.
    EXPECT_FALSE(line("f_password")->displayText().contains(QStringLiteral("s3cret")));
    // "Multiple" shows the run; "Single" hides it again.
    field<QRadioButton>("o_add_multi")->click();
    EXPECT_FALSE(field<QLabel>("l_range")->isHidden());
    EXPECT_TRUE(field<QSpinBox>("f_num_devices")->isEnabled());
    field<QRadioButton>("o_add_single")->click();
    EXPECT_TRUE(field<QLabel>("l_range")->isHidden());
    press(QDialogButtonBox::Cancel);
    EXPECT_FALSE(editor().isVisible());
    // A cancelled form leaves no flow behind.
    EXPECT_EQ(c->flows().task_manager().flow_count(), 0);
}

TEST_F(task_edit_test, one_device_is_added_with_what_was_typed_and_its_row_shows_at_once)
{
    start();
    action("act_add")->trigger();
    type(line("f_name"), QStringLiteral("Gate"));
    type(line("f_address"), QStringLiteral("127.0.0.9"));
    field<QSpinBox>("f_port")->setValue(35000);
    type(line("f_user"), QStringLiteral("admin"));
    type(line("f_password"), QStringLiteral("s3cret"));
    press(QDialogButtonBox::Ok);

    EXPECT_FALSE(editor().isVisible());
    // Ends the test when there is no row, as the lines below read row 0.
    ASSERT_EQ(c->flows().table_model()->rowCount(), 1);
    EXPECT_EQ(c->flows().table_model()->at(0).display, QStringLiteral("Gate"));
    EXPECT_EQ(c->flows().table_model()->at(0).status, QStringLiteral("Added"));
    const endpoint e = rows().at(0);
    EXPECT_EQ(e.host, QStringLiteral("127.0.0.9"));
    EXPECT_EQ(e.port, 35000);
    EXPECT_EQ(e.user, QStringLiteral("admin"));
    // Kept as the tool keeps typed passwords: in clear in memory, never shown.
    EXPECT_EQ(e.password, QStringLiteral("s3cret"));
    EXPECT_FALSE(e.password_encrypted);
    // Kind 0 and an empty MAC mark a line that was only typed in. Identification fills these in
    // later.
    EXPECT_EQ(e.mtype, 0);
    EXPECT_TRUE(e.mac.isEmpty());
    // The flow holds a device next to the endpoint, so both have to carry what was typed.
    const device d = vars::device_of(*c->flows().task_manager().flow(c->flows().table_model()->at(0).ident));
    EXPECT_EQ(d.host, QStringLiteral("127.0.0.9"));
    EXPECT_EQ(d.password, QStringLiteral("s3cret"));
}

TEST_F(task_edit_test, runs_of_addresses_stop_at_255_and_a_run_past_it_or_from_no_ipv4_address_is_refused)
{
    start();
    // A run fits when its last number stays within 255: from .250 there are 255 - 250 + 1 = 6
    // addresses, so 6 are added and 10 are refused. From .255 only one fits, so 2 are refused.
    struct {
        const char* host;
        int count;
        // For a run that is too long the label stops at .255, so it shows what would fit and not
        // what was asked for.
        const char* range;  // the label under "Multiple"
        QStringList added;  // empty: refused
        const char* refusal;  // part of the message
    } cases[] = {
        {"192.168.1.250",
         6,
         "192.168.1.250 \u2014 192.168.1.255",
         {"192.168.1.250", "192.168.1.251", "192.168.1.252", "192.168.1.253", "192.168.1.254", "192.168.1.255"},
         ""},
        {"10.0.0.1", 1, "10.0.0.1 \u2014 10.0.0.1", {"10.0.0.1"}, ""},
        // Counted from the address as the network reads it: "010" is 8.
        {"192.168.1.010", 3, "192.168.1.8 \u2014 192.168.1.10", {"192.168.1.8", "192.168.1.9", "192.168.1.10"}, ""},
        {"192.168.1.250",
         10,
         "192.168.1.250 \u2014 192.168.1.255",
         {},
         "A run of 10 devices from 192.168.1.250 would pass 192.168.1.255: only 6 addresses fit."},
        {"10.0.0.255", 2, "10.0.0.255 \u2014 10.0.0.255", {}, "would pass 10.0.0.255: only 1 addresses fit"},
        {"192.168.1", 2, "<span style='color: red;'>Invalid</span>", {}, "\"192.168.1\" is not an IPv4 address."},
        {"camera.local", 2, "<span style='color: red;'>Invalid</span>", {}, "\"camera.local\" is not an IPv4 address."},
        {"::ffff:1.2.3.4", 2, "<span style='color: red;'>Invalid</span>", {}, "is not an IPv4 address"},
        {"1.2.3.4.5", 2, "<span style='color: red;'>Invalid</span>", {}, "is not an IPv4 address"},
        {"1.2.3.256", 2, "<span style='color: red;'>Invalid</span>", {}, "is not an IPv4 address"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.host);
        // Starts each case with an empty table, so that hosts() holds this case's devices and no
        // others.
        c->flows().clear_devices();
        // Messages of the previous case must not count towards this one.
        script.calls.clear();
        action("act_add")->trigger();
        type(line("f_address"), QString::fromUtf8(k.host));
        field<QRadioButton>("o_add_multi")->click();
        field<QSpinBox>("f_num_devices")->setValue(k.count);
        // The label follows the address and the count as they change, before OK is pressed.
        EXPECT_EQ(field<QLabel>("l_range")->text(), QString::fromUtf8(k.range));
        press(QDialogButtonBox::Ok);
        // A refused case has an empty list here, so the same line also proves that no part of the
        // run was added, not even the addresses that would fit.
        EXPECT_EQ(hosts(), k.added);
        if (k.added.isEmpty()) {
            // Refused: said why, nothing added, the form still open to be corrected.
            const QStringList said = script.of(QStringLiteral("message 1|Multiple devices|"));
            // Exactly one message is expected, and the lines below read it.
            ASSERT_EQ(said.size(), 1);
            EXPECT_TRUE(said.at(0).contains(QString::fromUtf8(k.refusal))) << said.at(0).toStdString();
            EXPECT_TRUE(said.at(0).endsWith(QStringLiteral("Nothing was added.")));
            EXPECT_TRUE(editor().isVisible());
            // A refused form remains open, so it is closed here for the next case to begin with a
            // new one.
            press(QDialogButtonBox::Cancel);
        } else {
            // A run that fits is added without a message or a question, so the script has recorded
            // nothing.
            EXPECT_TRUE(script.calls.isEmpty()) << script.calls.join('\n').toStdString();
            EXPECT_FALSE(editor().isVisible());
        }
    }
    // Correcting the count of a refused run adds it.
    action("act_add")->trigger();
    type(line("f_address"), QStringLiteral("192.168.1.250"));
    field<QRadioButton>("o_add_multi")->click();
    field<QSpinBox>("f_num_devices")->setValue(10);
    press(QDialogButtonBox::Ok);
    // The form is still the refused one and keeps its address. From .250 six addresses end at
    // .255, so the second OK goes through.
    field<QSpinBox>("f_num_devices")->setValue(6);
    press(QDialogButtonBox::Ok);
    EXPECT_EQ(hosts().size(), 6);
    EXPECT_EQ(c->flows().table_model()->rowCount(), 6);
}

TEST_F(task_edit_test, an_edited_line_keeps_its_stored_password_unseen_until_a_new_one_is_typed)
{
    start();
    const QString hash = QStringLiteral("tlJwpbo6");
    // One line holds an encrypted password and the other a clear one. The form must hide both,
    // with a different placeholder for each.
    add_known_line(hash, true);
    add_known_line(QStringLiteral("plain-secret"), false);

    edit_row(0);
    ASSERT_TRUE(editor().isVisible());
    EXPECT_EQ(editor().windowTitle(), QStringLiteral("Edit task"));
    EXPECT_TRUE(field<QLabel>("l_add_mode")->isHidden());
    // An existing line is one device, so the choice between one and several is taken away.
    EXPECT_TRUE(field<QRadioButton>("o_add_multi")->isHidden());
    EXPECT_EQ(line("f_name")->text(), QStringLiteral("Yard"));
    // The field is empty although a password is stored. The placeholder and the italic font are
    // what tells the user that one exists.
    EXPECT_TRUE(line("f_password")->text().isEmpty());
    EXPECT_EQ(line("f_password")->placeholderText(), QStringLiteral("Encrypted"));
    EXPECT_TRUE(line("f_password")->font().italic());
    // Only the name changes. The password field gets no keystroke, so OK must read its emptiness
    // as "keep" and not as "no password".
    line("f_name")->setText(QStringLiteral("Yard east"));
    press(QDialogButtonBox::Ok);
    endpoint e = rows().at(0);
    EXPECT_EQ(e.name, QStringLiteral("Yard east"));
    EXPECT_EQ(e.password, hash);
    // The flag has to survive together with the text: a hash marked as clear would be used as if
    // it were the password itself.
    EXPECT_TRUE(e.password_encrypted);
    // What the form does not show stays the line's.
    EXPECT_EQ(e.mtype, 1);
    EXPECT_EQ(e.mac, QStringLiteral("00:12:31:aa:bb:cc"));
    EXPECT_EQ(c->flows().table_model()->at(0).display, QStringLiteral("Yard east"));

    // A password in clear is not shown either; typing replaces it.
    edit_row(1);
    EXPECT_TRUE(line("f_password")->text().isEmpty());
    EXPECT_FALSE(line("f_password")->displayText().contains(QStringLiteral("plain-secret")));
    EXPECT_EQ(line("f_password")->placeholderText(), QStringLiteral("Unchanged"));
    // OK with nothing changed must write back the password that was there, not the empty field.
    press(QDialogButtonBox::Ok);
    EXPECT_EQ(rows().at(1).password, QStringLiteral("plain-secret"));

    edit_row(0);
    type(line("f_password"), QStringLiteral("new-pw"));
    // The first keystroke ends the "kept" state, and the italic font and the placeholder go with
    // it.
    EXPECT_FALSE(line("f_password")->font().italic());
    EXPECT_TRUE(line("f_password")->placeholderText().isEmpty());
    press(QDialogButtonBox::Ok);
    e = rows().at(0);
    EXPECT_EQ(e.password, QStringLiteral("new-pw"));
    // The new password was typed in clear, so the flag of the old encrypted one must not stay
    // behind.
    EXPECT_FALSE(e.password_encrypted);
    // The edit has to reach the flow's device as well as its endpoint.
    const device d = vars::device_of(*c->flows().task_manager().flow(c->flows().table_model()->at(0).ident));
    EXPECT_EQ(d.password, QStringLiteral("new-pw"));
    EXPECT_FALSE(d.password_encrypted);
    EXPECT_EQ(d.host, QStringLiteral("127.0.0.7"));

    // Adding afterwards starts without the kept password: none typed is none.
    action("act_add")->trigger();
    // The same editor last held a line with a password, and none of that state may show in a new
    // device.
    EXPECT_FALSE(line("f_password")->font().italic());
    EXPECT_TRUE(line("f_password")->placeholderText().isEmpty());
    type(line("f_address"), QStringLiteral("127.0.0.8"));
    press(QDialogButtonBox::Ok);
    // Row 2, as the two lines from the beginning come before it.
    e = rows().at(2);
    EXPECT_TRUE(e.password.isEmpty());
    EXPECT_FALSE(e.password_encrypted);
    // The kind and the MAC of the edited line must not leak into a new one either.
    EXPECT_EQ(e.mtype, 0);
    EXPECT_TRUE(e.mac.isEmpty());
}

TEST_F(task_edit_test, a_line_removed_while_its_editor_is_open_is_left_alone)
{
    start();
    const QString ident = add_known_line(QStringLiteral("pw"), false);
    edit_row(0);
    // The line disappears while the form still refers to it by its ident.
    c->flows().clear_devices();
    line("f_name")->setText(QStringLiteral("Gone"));
    // OK must neither bring the removed line back nor add a new one in its place.
    press(QDialogButtonBox::Ok);
    EXPECT_FALSE(c->flows().task_manager().contains(ident));
    EXPECT_EQ(c->flows().table_model()->rowCount(), 0);
}

TEST_F(task_edit_test, an_edited_line_logs_in_with_what_was_kept_and_the_service_hears_of_the_same_device)
{
    ASSERT_TRUE(devsim.start_random(1, test_support::core_fixture_quick)) << devsim.error().toStdString();
    const devsim_device& d = devsim.device(0);
    // The service is told about this serial before the window starts, so it already has an answer
    // when the first query arrives.
    ASSERT_TRUE(start_service({{d.serial, QJsonObject{{"status", "updated"}}}})) << service.error().toStdString();
    start(false);

    // Added through the editor with a wrong password: the device refuses it.
    action("act_add")->trigger();
    type(line("f_address"), d.address);
    field<QSpinBox>("f_port")->setValue(d.port);
    type(line("f_user"), d.user);
    type(line("f_password"), QStringLiteral("wrong"));
    press(QDialogButtonBox::Ok);
    ASSERT_EQ(c->flows().table_model()->rowCount(), 1);
    // The ident stays the same through the edits below, so it finds the line's flow and result
    // throughout.
    const QString ident = c->flows().table_model()->at(0).ident;
    // A new device is of the default kind: its update query carries no device description.
    c->flows().add_task(ident, tasks::task(QStringLiteral("check_updates")));
    action("act_run_tasks")->trigger();
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }));
    QJsonArray updates = service.requests(QStringLiteral("update"));
    ASSERT_EQ(updates.size(), 1);
    // toString() returns its default for a value that is missing or not a string. Comparing with
    // an empty string therefore passes only if "device" is really present as an empty text, not
    // absent and not an object.
    EXPECT_EQ(updates.at(0).toObject().value(QStringLiteral("device")).toString(QStringLiteral("not a text")),
              QString());
    // Events of the last run have to go before the next one starts, or its "tasks_done" would end
    // the wait at once.
    events.clear();
    action("act_fetch_only")->trigger();
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }));
    EXPECT_TRUE(result(ident).text.contains(QStringLiteral("Incorrect login or password")))
        << result(ident).text.toStdString();

    // The right password typed in: identification succeeds and the service is asked about it.
    edit_row(0);
    // The line's clear password is not in the field, so typing replaces it as a whole instead of
    // adding to "wrong".
    type(line("f_password"), d.password);
    press(QDialogButtonBox::Ok);
    events.clear();
    // With the earlier query dropped, the count of one below belongs to this run.
    service.clear_requests();
    action("act_fetch_only")->trigger();
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }));
    EXPECT_EQ(result(ident).text, QStringLiteral("Updates not found"));
    updates = service.requests(QStringLiteral("update"));
    ASSERT_EQ(updates.size(), 1);
    // The description's "device": the device as the tool knows it.
    const QJsonObject identified = updates.at(0).toObject().value(QStringLiteral("device")).toObject();
    const QJsonObject described = identified.value(QStringLiteral("device")).toObject();
    EXPECT_EQ(described.value(QStringLiteral("address")).toString(), d.address)
        << QJsonDocument(identified).toJson().toStdString();
    EXPECT_EQ(described.value(QStringLiteral("port")).toInt(), d.port);
    // No MAC was ever typed in, so it can only have come from identifying the device.
    EXPECT_EQ(described.value(QStringLiteral("mac")).toString(), d.mac);

    // Renamed afterwards: the query made without identifying again describes the same device.
    edit_row(0);
    // Only the name is touched: the password, the kind and the MAC must come through the edit
    // unchanged.
    line("f_name")->setText(QStringLiteral("Gate"));
    press(QDialogButtonBox::Ok);
    // The line began with kind 0 and got 1 from identification. An edit that rebuilt the endpoint
    // from the form alone would set it back to 0.
    EXPECT_EQ(vars::endpoint_of(*c->flows().task_manager().flow(ident)).mtype, 1);
    events.clear();
    service.clear_requests();
    c->flows().add_task(ident, tasks::task(QStringLiteral("check_updates")));
    action("act_run_tasks")->trigger();
    ASSERT_TRUE(wait_until([this] { return events.contains(QStringLiteral("tasks_done")); }));
    updates = service.requests(QStringLiteral("update"));
    ASSERT_EQ(updates.size(), 1);
    // The whole description must equal the earlier one. Had the edit lost the kind, "device" would
    // be an empty text again, as in the first query, and toObject() would give an empty object.
    EXPECT_EQ(updates.at(0).toObject().value(QStringLiteral("device")).toObject(), identified);
    EXPECT_EQ(c->flows().table_model()->at(0).display, QStringLiteral("Gate"));
}

TEST_F(task_edit_test, typed_passwords_are_exported_encrypted_unless_the_setting_says_otherwise)
{
    start();
    // The comma and the quotes have a meaning in CSV, so this password also tests that the file
    // quotes its fields correctly.
    add(QStringLiteral("127.0.0.9"), 0, QStringLiteral("s3cret, \"quoted\""));
    QTemporaryDir dir;
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt);
        settings().setValue(QStringLiteral("encrypt_passwords_on_export"), encrypt);
        // The core is told to take the changed setting over before the export runs.
        c->apply_settings();
        // This is the scripted answer to the save dialog. Each pass has its own file, so the
        // second cannot read what the first wrote.
        script.file_to_save = dir.filePath(encrypt ? QStringLiteral("encrypted.csv") : QStringLiteral("plain.csv"));
        action("act_export")->trigger();
        QFile file(script.file_to_save);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The clear text must be in the file exactly when encryption is off. Looking at the raw
        // bytes keeps the importer out of this check.
        EXPECT_EQ(file.readAll().contains("s3cret"), !encrypt);
        const csv_import_result back = import_csv(script.file_to_save);
        ASSERT_EQ(back.entries.size(), 1u);
        EXPECT_EQ(back.entries.front().encrypted, encrypt);
        // The key comes from the same settings as the export. A clear entry goes through the same
        // call and must come out unchanged.
        const csv_decrypted_entry opened =
            csv::decrypt_csv_entry(back.entries.front(), export_password_key(settings()));
        EXPECT_TRUE(opened.error.isEmpty()) << opened.error.toStdString();
        // The round trip has to return the password whole, comma and quotes included, in both
        // passes.
        EXPECT_EQ(opened.ep.password, QStringLiteral("s3cret, \"quoted\""));
    }
}
