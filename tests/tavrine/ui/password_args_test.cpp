// A password given to a command is masked wherever the line is shown: as an argument of its
// own, quoted, in a later piece, a conditional, behind an alias or in an alias's definition;
// every other word stays as typed.
#include "scripting/cmddb.h"
#include "scripting/password_args.h"

#include <QMap>
#include <QString>
#include <gtest/gtest.h>

namespace {

struct mask_case {
    const char* line;
    const char* shown;
};

}  // namespace

TEST(password_args, every_password_argument_is_masked_and_nothing_else)
{
    scripting::cmddb::build();
    const QMap<QString, QString> aliases{{QStringLiteral("add"), QStringLiteral("devices.add")}};
    const mask_case cases[] = {
        {"devices.add 10.0.0.1 34567 admin s3cr3t", "devices.add 10.0.0.1 34567 admin ******"},
        {"devices.add 10.0.0.1 34567 admin \"my pass\"", "devices.add 10.0.0.1 34567 admin \"******\""},
        {"devices.add 10.0.0.1 34567 admin 'a b'", "devices.add 10.0.0.1 34567 admin '******'"},
        {"@devices.add 10.0.0.1 34567 admin s3cr3t", "@devices.add 10.0.0.1 34567 admin ******"},
        // A password that is part of another word leaves that word alone.
        {"devices.add 10.0.0.1 34567 admin ad", "devices.add 10.0.0.1 34567 admin ******"},
        {"print a; devices.add 10.0.0.1 1 u pw9", "print a; devices.add 10.0.0.1 1 u ******"},
        {"if(print x) then(devices.add 10.0.0.1 1 u pw9)", "if(print x) then(devices.add 10.0.0.1 1 u ******)"},
        {"add 10.0.0.1 1 u pw9", "add 10.0.0.1 1 u ******"},
        {"%myadd devices.add 10.0.0.1 1 u pw9", "%myadd devices.add 10.0.0.1 1 u ******"},
        {"devices.add 10.0.0.1 34567 admin", "devices.add 10.0.0.1 34567 admin"},
        {"print s3cr3t", "print s3cr3t"},
        {"no.such.command a b c d", "no.such.command a b c d"},
        {"", ""},
    };
    for (const mask_case& c : cases)
        EXPECT_EQ(scripting::mask_password_args(QString::fromUtf8(c.line), aliases).toStdString(), c.shown) << c.line;
}
