// The parser alone: no processor, no thread; the aliases are a table of the test's own.
#include "scripting/cmd_processor.h"
#include "scripting/cmddb.h"
#include "scripting/commands.h"

#include <gtest/gtest.h>

using record_kind = cmd_processor::record_kind;
using scripting::cmd_id;

namespace {

// Feeds single lines to the static parser functions and keeps the last error, so a test can check
// both the record and the message. googletest builds a new fixture for each test, so aliases added
// in one don't reach another.
class cmd_parser_test : public ::testing::Test {
protected:
    // The command database has to be built before the first piece is parsed.
    void SetUp() override { scripting::cmddb::build(); }

    // An empty result has two meanings: the piece failed, or it held nothing to run, as a comment
    // does. Only errors tells them apart, and it is cleared on each call, so it describes the
    // latest line alone.
    std::optional<cmd_processor::command_record> parse(const QString& line)
    {
        errors.clear();
        const QUuid ident = QUuid::createUuid();
        cmd_processor::parse_result parsed = cmd_processor::parse({ident, line}, aliases, 0);
        if (!parsed.error.isEmpty()) {
            errors << parsed.error;
            // Set only when there is an error, so after a successful parse it still holds the
            // older answer; read it only after a failure.
            error_in_piece = parsed.error_ident == ident;
        }
        // A record and an error must not come together, whatever the line.
        EXPECT_FALSE(parsed.record && !parsed.error.isEmpty()) << line.toStdString();
        return std::move(parsed.record);
    }

    QStringList pieces(const QString& line)
    {
        QStringList out;
        for (const auto& piece : cmd_processor::split_line({QUuid::createUuid(), line})) {
            out << piece.line;
        }
        return out;
    }

    QMap<QString, QString> aliases;
    QStringList errors;
    bool error_in_piece = false;  // the last error names the parsed piece, not one inside it
};

}  // namespace

TEST_F(cmd_parser_test, split_line_keeps_semicolons_inside_keyword_parentheses)
{
    struct row {
        const char* line;
        QStringList pieces;
    };
    // Semicolons are kept only inside the parentheses of a keyword that begins a piece. In "echo 1
    // if(a;b)" the keyword comes too late and the line is cut, and quotes give no protection
    // either. An empty piece between two semicolons stays, a blank one at the end goes, and a line
    // without a separator comes back with its spaces.
    const row rows[] = {
        {"echo 1; echo 2", {"echo 1", "echo 2"}},
        {"if(a; b) then(c)", {"if(a; b) then(c)"}},
        {"x; if(a) then(b)", {"x", "if(a) then(b)"}},
        {"if(a) then(b; c) else(d; e); f", {"if(a) then(b; c) else(d; e)", "f"}},
        {"a;;b", {"a", "", "b"}},
        {"a; ", {"a"}},
        {"print '1;2'", {"print '1", "2'"}},
        {"  no separator  ", {"  no separator  "}},
        {"echo 1 if(a;b)", {"echo 1 if(a", "b)"}},
    };
    for (const row& r : rows) {
        EXPECT_EQ(pieces(r.line), r.pieces) << r.line;
    }
}

TEST_F(cmd_parser_test, single_piece_keeps_its_ident)
{
    const QUuid ident = QUuid::createUuid();
    // A line that isn't cut keeps the caller's ident, so an error reported later can be matched to
    // the line that was sent.
    const auto split = cmd_processor::split_line({ident, "print 1"});
    ASSERT_EQ(split.size(), 1);
    EXPECT_EQ(split.at(0).ident, ident);
}

TEST_F(cmd_parser_test, pieces_parse_into_records)
{
    struct row {
        const char* line;
        record_kind kind;
        int command;
        QStringList args;
        param_list params;
    };
    // An assignment is cut at its first equals sign, so "b = x = y" stores "x = y". Words left
    // over after the command path become arguments: settings.get.port passes "port". Named
    // parameters are taken out of the arguments wherever they stand; a repeated name keeps its
    // last value, and --x=2=3 gives just 2. Options without a name vanish. A # inside a piece is
    // an ordinary word.
    const row rows[] = {
        {"a=1", record_kind::definition, scripting::variable_assignment, {}, {{"a", "1"}}},
        {"a = 1", record_kind::definition, scripting::variable_assignment, {}, {{"a", "1"}}},
        {"a =1", record_kind::definition, scripting::variable_assignment, {}, {{"a", "1"}}},
        {"b = x = y", record_kind::definition, scripting::variable_assignment, {}, {{"b", "x = y"}}},
        {"%scan devices.scan", record_kind::definition, scripting::alias_definition, {}, {{"scan", "devices.scan"}}},
        {"%x   two words ", record_kind::definition, scripting::alias_definition, {}, {{"x", "two words"}}},
        {"devices.?", record_kind::help, scripting::help_request, {"devices"}, {}},
        {"?", record_kind::help, scripting::help_request, {}, {}},
        {"settings.get.?", record_kind::help, scripting::help_request, {"settings", "get"}, {}},
        {"settings.get.port", record_kind::command, scripting::settings_get, {"port"}, {}},
        {"settings.set.port 80", record_kind::command, scripting::settings_set, {"port", "80"}, {}},
        {"display.menu.actions 1", record_kind::command, scripting::toggle_menu, {"actions", "1"}, {}},
        {"@version", record_kind::command, scripting::version, {}, {}},
        {"print a --x=1 b", record_kind::command, scripting::print, {"a", "b"}, {{"x", "1"}}},
        {"print a --x=\"a b\" --y --x=2=3", record_kind::command, scripting::print, {"a"}, {{"x", "2"}, {"y", ""}}},
        {"print a --name=\"a b\"", record_kind::command, scripting::print, {"a"}, {{"name", "a b"}}},
        {"print a -- --=", record_kind::command, scripting::print, {"a"}, {}},
        {"print 1 # 2", record_kind::command, scripting::print, {"1", "#", "2"}, {}},
        {"print 'a b' \"c d\"", record_kind::command, scripting::print, {"a b", "c d"}, {}},
        {"clean", record_kind::command, scripting::clear, {}, {}},
        {"clear", record_kind::command, scripting::clear, {}, {}},
        {"devices.clear", record_kind::command, scripting::clear_devices, {}, {}},
        {"vars", record_kind::command, scripting::vars, {}, {}},
        {"vars.delete x", record_kind::command, scripting::delete_variable, {"x"}, {}},
        {"display.log.clear", record_kind::command, scripting::clear_log, {}, {}},
        {"print 1 2 3 4 5", record_kind::command, scripting::print, {"1", "2", "3", "4", "5"}, {}},
    };
    for (const row& r : rows) {
        const auto record = parse(r.line);
        // An ASSERT, because the checks below reach into the record and an empty optional must not
        // be read.
        ASSERT_TRUE(record.has_value()) << r.line << ": " << errors.join("; ").toStdString();
        EXPECT_EQ(record->kind, r.kind) << r.line;
        EXPECT_EQ(record->command, cmd_id::make(r.command)) << r.line;
        EXPECT_EQ(record->args, r.args) << r.line;
        EXPECT_EQ(record->params, r.params) << r.line;
        EXPECT_EQ(record->mode, cmd_processor::plain) << r.line;
        // The record keeps the text as typed apart from the outer blanks, so quotes, options and a
        // leading @ are still in it.
        EXPECT_EQ(record->line, QString(r.line).trimmed()) << r.line;
        EXPECT_TRUE(errors.isEmpty()) << r.line;
    }
}

TEST_F(cmd_parser_test, printed_text_and_pieces_that_yield_nothing)
{
    // A leading ^ makes the rest of the piece output to print, trimmed, with no command looked up.
    const auto printed = parse("^ hello  ");
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->kind, record_kind::output);
    EXPECT_EQ(printed->line, "hello");
    // Blank pieces and comments give neither a record nor an error; here # counts because it comes
    // first.
    for (const char* line : {"", "   ", "# note", "#print 1"}) {
        EXPECT_FALSE(parse(line)) << line;
        EXPECT_TRUE(errors.isEmpty()) << line;
    }
}

TEST_F(cmd_parser_test, errors_carry_the_exact_texts)
{
    struct row {
        const char* line;
        const char* message;
    };
    // An assignment allows one blank before the equals sign; with two, "a" is taken for a command.
    // Names are case-sensitive, so Print is unknown. A wrong subcommand is reported with the top
    // command and the first part that doesn't match: display.log.nosuch.x names display and
    // nosuch, not display.log.
    const row rows[] = {
        {"a  = 1", "Unknown command: a"},
        {"nosuch", "Unknown command: nosuch"},
        {"devices.nosuch", "Unknown subcommand for devices: nosuch"},
        {"display.log.nosuch.x", "Unknown subcommand for display: nosuch"},
        {"print.x", "Unknown subcommand for print: x"},
        {"settings.get", "Subcommand required for settings.get. Type settings.get.? to view available variants."},
        {"devices", "Subcommand required for devices. Type devices.? to view available variants."},
        {"devices.add", "Not enough arguments. Expected: host, [port], [user], [password]"},
        {"devices.change_ip x", "Not enough arguments. Expected: host, [subnet]"},
        {"print", "Not enough arguments. Expected: value"},
        {"Print 1", "Unknown command: Print"},
        {"@", "Unknown command: "},
        {"--x=1", "Unknown command: --x=1"},
    };
    for (const row& r : rows) {
        EXPECT_FALSE(parse(r.line)) << r.line;
        EXPECT_EQ(errors, QStringList{r.message}) << r.line;
        // The failing piece is the one handed in, so the error carries its own ident.
        EXPECT_TRUE(error_in_piece) << r.line;
    }
}

TEST_F(cmd_parser_test, aliases_expand_up_to_sixteen_times)
{
    aliases.insert("scan", "devices.scan");
    // Only the first word is replaced, and the words after it stay as arguments.
    auto record = parse("scan start");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->command, cmd_id::make(scripting::scan_devices));
    EXPECT_EQ(record->args, QStringList{"start"});

    // An alias that names itself would expand for ever; the limit turns that into an error.
    aliases.insert("x", "x");
    EXPECT_FALSE(parse("x"));
    EXPECT_EQ(errors, QStringList{"Processing limit reached (aliases)"});

    // a0 -> a1 -> ... -> a15 -> print: sixteen expansions succeed, seventeen fail.
    for (int i = 0; i < 16; ++i) {
        aliases.insert(QString("a%1").arg(i), QString("a%1 w%1").arg(i + 1));
    }
    aliases.insert("a16", "print");
    aliases.insert("b", "a0");
    // From a1 to print takes sixteen steps: a1 to a16 is fifteen, and a16 to print is one more.
    // Each of the first fifteen puts a word, w2 to w16, in front of "end", which makes sixteen
    // arguments. Starting at a0 needs seventeen steps and at b eighteen, so both fail below.
    record = parse("a1 end");
    ASSERT_TRUE(record) << errors.join("; ").toStdString();
    EXPECT_EQ(record->command, cmd_id::make(scripting::print));
    EXPECT_EQ(record->args.size(), 16);
    EXPECT_EQ(record->args.last(), "end");
    EXPECT_FALSE(parse("a0"));
    EXPECT_EQ(errors, QStringList{"Processing limit reached (aliases)"});
    EXPECT_FALSE(parse("b"));
    EXPECT_EQ(errors, QStringList{"Processing limit reached (aliases)"});

    // Parameters come only from the piece as typed.
    aliases.insert("p", "print --x=1");
    record = parse("p a --y=2");
    ASSERT_TRUE(record);
    // Options are taken out before aliases expand. The --x=1 that the alias brings in therefore
    // stays an ordinary argument, placed ahead of the typed ones.
    EXPECT_EQ(record->args, (QStringList{"--x=1", "a"}));
    EXPECT_EQ(record->params, (param_list{{"y", "2"}}));
}

TEST_F(cmd_parser_test, conditionals_and_substitutions_parse_into_blocks)
{
    auto record = parse("if(print a; print b) then(print c) else(print d)");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, record_kind::block);
    EXPECT_EQ(record->mode, cmd_processor::conditional);
    ASSERT_EQ(record->blocks.size(), 3);
    // The blocks come in the order condition, then, else. The condition holds two records because
    // its semicolon splits it like any other line.
    EXPECT_EQ(record->blocks.at(0).size(), 2);
    // The block itself runs no command, so its id stays the default one; the commands are in the
    // inner records.
    EXPECT_EQ(record->command, cmd_id());

    record = parse("if() then(print x)");
    ASSERT_TRUE(record);
    // An empty condition adds no block, so index 0 is the then part here. Code that reads blocks
    // by position has to allow for that.
    ASSERT_EQ(record->blocks.size(), 1);
    EXPECT_EQ(record->blocks.at(0).at(0).args, QStringList{"x"});

    record = parse("print x $(print a) y $(version)");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, record_kind::block);
    EXPECT_EQ(record->mode, cmd_processor::substitution);
    // Each substitution leaves a numbered marker in the arguments, and the number is its index in
    // blocks: -//1//- stands for the result of $(version). The line itself still shows the text as
    // typed.
    EXPECT_EQ(record->args, (QStringList{"x", "-//0//-", "y", "-//1//-"}));
    EXPECT_EQ(record->blocks.size(), 2);
    EXPECT_EQ(record->line, "print x $(print a) y $(version)");

    // A failing inner piece drops the whole piece, with the inner piece's message and ident.
    EXPECT_FALSE(parse("if(nosuch) then(print 1)"));
    EXPECT_EQ(errors, QStringList{"Unknown command: nosuch"});
    EXPECT_FALSE(error_in_piece);
    EXPECT_FALSE(parse("print $(nosuch)"));
    EXPECT_EQ(errors, QStringList{"Unknown command: nosuch"});
    EXPECT_FALSE(error_in_piece);
    // An inner piece that gives no record also drops the whole piece: the comment here, and the
    // empty piece between the two semicolons in the next check.
    EXPECT_FALSE(parse("if(print 1) then(# c)"));
    EXPECT_FALSE(parse("if(print 1) then(print 2;;print 3)"));
}

TEST_F(cmd_parser_test, each_substitution_runs_from_its_opening_to_the_first_closing_parenthesis)
{
    struct row {
        const char* line;
        QStringList args;  // of the outer command, markers in place
        QStringList inner;  // args of each inner command
    };
    // Parentheses aren't matched in pairs. In "print $(print $(x) y)" the first closing one ends
    // the substitution, so the inner command is "print $(x" and the outer one keeps "y)". In the
    // first row the extra $ and the trailing "(b)" stay as plain text around the marker.
    const row rows[] = {
        {"print $$(print a)(b)", {"$-//0//-(b)"}, {"a"}},
        {"print $(print $(x) y)", {"-//0//-", "y)"}, {"$(x"}},
        {"print )$(print a)", {")-//0//-"}, {"a"}},
        {"print a$(print b)c$(print d)", {"a-//0//-c-//1//-"}, {"b", "d"}},
    };
    for (const row& r : rows) {
        const auto record = parse(r.line);
        ASSERT_TRUE(record) << r.line << ": " << errors.join("; ").toStdString();
        EXPECT_EQ(record->mode, cmd_processor::substitution) << r.line;
        EXPECT_EQ(record->args, r.args) << r.line;
        QStringList inner;
        for (const auto& list : record->blocks) {
            // Each substitution in the table holds one command, so the first record of each block
            // is enough.
            inner << list.at(0).args.join(' ');
        }
        EXPECT_EQ(inner, r.inner) << r.line;
    }
    // An opening without a closing parenthesis is no substitution.
    const auto plain = parse("print $(a");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->kind, record_kind::command);
    EXPECT_EQ(plain->args, QStringList{"$(a"});

    // The limit on nesting doesn't apply to substitutions standing side by side: all 5000 are
    // taken, with markers numbered from 0 to 4999.
    QString many = "print";
    for (int i = 0; i < 5000; ++i) {
        many += " $(print x)";
    }
    const auto record = parse(many);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->blocks.size(), 5000);
    EXPECT_EQ(record->args.last(), "-//4999//-");
}

TEST_F(cmd_parser_test, deeply_nested_conditionals_are_refused_not_recursed_into)
{
    // Every round wraps the line in the condition of another if, so nesting grows while each level
    // stays simple. Without a limit the depth of recursion would follow the input and could use up
    // the stack.
    QString line = "print x";
    for (int i = 0; i < 2000; ++i) {
        line = "if(" + line + ") then(print y)";
    }
    EXPECT_FALSE(parse(line));
    EXPECT_EQ(errors, QStringList{"Processing limit reached (conditionals)"});

    line = "print x";
    // Sixteen levels must still parse. Together with the case above this shows that 16 passes and
    // 2000 fails, not where exactly the limit lies.
    for (int i = 0; i < 16; ++i) {
        line = "if(" + line + ") then(print y)";
    }
    EXPECT_TRUE(parse(line)) << errors.join("; ").toStdString();
}

TEST_F(cmd_parser_test, resolution_alone_fills_references_and_reports_what_it_cannot)
{
    // b takes two rounds: ${b} becomes ${a}${a}, then 11. c refers to itself and so never settles.
    const QMap<QString, QString> variables = {{"a", "1"}, {"b", "${a}${a}"}, {"c", "${c}"}};
    // The pattern captures the name between the braces, and the handler receives it as the first
    // word. A default response means not found, while {true, value} supplies the replacement. The
    // lambda holds variables by reference, so the map has to outlive the handlers.
    const QList<cmd_processor::compiled_handler> handlers = {
        cmd_processor::compile({"\\$\\{(\\w+)\\}", QString(), [&](const QStringList& words) {
                                    const auto it = variables.constFind(words.value(0));
                                    return it == variables.constEnd() ? cmd_processor::var_handler_resp{}
                                                                      : cmd_processor::var_handler_resp{true, *it};
                                }})};
    struct row {
        const char* text;
        const char* resolved;
        QStringList reports;
        bool limit_hit;
    };
    // A missing variable turns into empty text and a report, and the rest of the text is kept. A
    // reference that never settles stays in the text as it is and sets limit_hit besides its
    // report, so the two failures can be told apart without reading the message.
    const row rows[] = {
        {"x${b}y", "x11y", {}, false},
        {"${nosuch}!", "!", {"Variable not found: nosuch"}, false},
        {"${c}", "${c}", {"Variable resolution depth (15) reached for ${c}"}, true},
    };
    for (const row& r : rows) {
        // Reports and the limit flag gather in the state passed in, so each row needs its own.
        cmd_processor::resolution state;
        EXPECT_EQ(cmd_processor::resolve(r.text, handlers, 0, state), r.resolved) << r.text;
        EXPECT_EQ(state.reports, r.reports) << r.text;
        EXPECT_EQ(state.limit_hit, r.limit_hit) << r.text;
    }
}
