// Parsing of the command language: splitting a line into pieces and a piece into a record.
#include "scripting/cmd_processor.h"

#include "scripting/cmddb.h"
#include "scripting/commands.h"

#include "model/csv/tokenizer.h"

namespace {

const QString& parameter_marker()
{
    static const QString marker = QStringLiteral("--");
    return marker;
}

const QStringList& parameter_markers()
{
    static const QStringList markers = {parameter_marker()};
    return markers;
}

// The tool's regular expressions treat \w as any letter, digit or underscore and "." as any
// character.
constexpr auto pattern_options =
    QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::DotMatchesEverythingOption;

// Only one word and at most one whitespace character may stand before the "=". That keeps commands
// with named parameters out: "x = 1" matches, "open --x=1" does not.
const QRegularExpression& assignment_pattern()
{
    static const QRegularExpression re(QStringLiteral("\\A\\w+\\s?=\\s?.*\\z"), pattern_options);
    return re;
}

// Needs whitespace after the name. parse() trims the piece first, so "%name" alone does not match
// and goes on to the later forms.
const QRegularExpression& alias_pattern()
{
    static const QRegularExpression re(QStringLiteral("\\A%(\\w+)\\s+(.*)\\z"), pattern_options);
    return re;
}

// A $(...) from "$(" to the first ")" after it: the leftmost "$(" that has a ")" after it is the
// first "$(" at all, so two searches find it. Searched by hand rather than by a pattern, because
// the pattern engine checks the whole subject again on every call, which made a line with many
// $(...) cost the square of its length.
struct substitution_match {
    int start = -1;  // of "$("
    int end = -1;  // past ")"
    // The 3 is the length of "$(" and ")" together: for "$(abc)" at 0, end is 6 and the inner text
    // is the 3 characters from position 2.
    QStringRef inner(const QString& text) const { return text.midRef(start + 2, end - start - 3); }
};

std::optional<substitution_match> find_substitution(const QString& text, int from)
{
    const int start = text.indexOf(QLatin1String("$("), from);
    if (start < 0) {
        return std::nullopt;
    }
    const int close = text.indexOf(QLatin1Char(')'), start + 2);
    if (close < 0) {
        return std::nullopt;
    }
    return substitution_match{start, close + 1};
}

// The captures are the condition, the then part and the optional else part. The then part is
// matched lazily: a greedy one would take "b) else(c" as the then part of "if(a) then(b) else(c)".
// The end anchor still stretches it where needed, so "if(a) then(f(x))" captures "f(x)". Here "."
// does not match a line feed.
const QRegularExpression& conditional_pattern()
{
    static const QRegularExpression re(QStringLiteral("\\Aif\\((.*)\\)\\s+then\\((.*?)\\)(?:\\s+else\\((.*)\\))?\\z"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool is_keyword(const QStringRef& word)
{
    return word == QLatin1String("if") || word == QLatin1String("then") || word == QLatin1String("else");
}

}  // namespace

// The number is the index into the record's results. The form has to stay in step with
// marker_pattern() in cmd_blocks.cpp, which finds the markers again when the results are filled
// in.
QString cmd_processor::marker(int index)
{
    return QStringLiteral("-//%1//-").arg(index);
}

// Cuts a line at each ";" that is not inside the parentheses of if, then or else. A scan tracks
// where the current word began and, through keyword_start, whether such a parenthesis is open: "a;
// if(b) then(c;d)" gives "a" and "if(b) then(c;d)". The lists inside are split later, by
// parse_conditional().
QList<cmd_processor::queued_line> cmd_processor::split_line(const queued_line& line)
{
    const QString& text = line.line;
    // The common case returns the line untouched and with its own ident; pieces cut below get new
    // idents.
    if (!text.contains(QLatin1Char(';'))) {
        return {line};
    }
    QList<queued_line> pieces;
    int word_start = -1;
    int keyword_start = -1;
    int piece_start = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A space does not end the word, so a keyword counts only at the start of a piece or after
        // a parenthesis: in "say if(" the word tested is "say if".
        if (c == QLatin1Char(' ')) {
            continue;
        }
        if (c == QLatin1Char('(')) {
            if (word_start >= 0 && is_keyword(text.midRef(word_start, i - word_start))) {
                keyword_start = word_start;
                word_start = -1;
            }
        } else if (c == QLatin1Char(')')) {
            keyword_start = -1;
            word_start = -1;
        } else if (c == QLatin1Char(';')) {
            if (keyword_start < 0) {
                pieces.append({QUuid::createUuid(), text.mid(piece_start, i - piece_start).trimmed()});
                word_start = -1;
                piece_start = i + 1;
            }
        } else if (word_start < 0) {
            word_start = i;
        }
    }
    const QString last = text.mid(piece_start).trimmed();
    if (!last.isEmpty()) {
        pieces.append({QUuid::createUuid(), last});
    }
    return pieces;
}

std::pair<param_list, QStringList> cmd_processor::named_params(const QStringList& words, bool keep_first)
{
    param_list params;
    QStringList rest;
    for (int i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        // With keep_first the first word stays in the rest even if it starts with the marker, so
        // the command word cannot be taken for a parameter.
        if ((i == 0 && keep_first) || !word.startsWith(parameter_marker())) {
            rest.append(word);
            continue;
        }
        const QStringList parts = word.mid(parameter_marker().size()).split(QLatin1Char('='), Qt::SkipEmptyParts);
        // A word without a name ("--" or "--=") is no parameter and is dropped.
        if (parts.isEmpty()) {
            continue;
        }
        const QString value = parts.size() > 1 ? tokenize(parts.at(1), ' ', {}).value(0) : QString();
        params.insert(parts.at(0), value);
    }
    return {params, rest};
}

// Replaces the first word by its alias text until it is no longer an alias. The words of each text
// go in front of the arguments so far: with a = "b 1" and b = "c 2", "a 3" becomes c with 2, 1, 3.
// The caller must have checked that first_word is an alias, since an unknown one would turn into
// an empty word. Aliases that lead back to themselves end at max_alias_depth with false.
bool cmd_processor::expand_alias(const QMap<QString, QString>& aliases, QString& first_word, QStringList& args,
                                 int depth)
{
    for (;; ++depth) {
        if (depth > max_alias_depth) {
            return false;
        }
        const QStringList words = tokenize(aliases.value(first_word), ' ', parameter_markers());
        first_word = words.value(0);
        args = words.mid(1) + args;
        if (!aliases.contains(first_word)) {
            return true;
        }
    }
}

// Tries the forms in a fixed order. Definitions come before substitutions, so "x = $(a)" stores
// the text "$(a)" without running anything. Substitutions come before conditionals, so a
// conditional is parsed with markers already in place of its $(...). An empty piece or a "#"
// comment gives neither a record nor an error, which callers have to tell apart from a failure.
cmd_processor::parse_result cmd_processor::parse(const queued_line& piece, const QMap<QString, QString>& aliases,
                                                 int depth)
{
    const QString text = piece.line.trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1Char('#'))) {
        return {};
    }

    command_record record;
    record.ident = piece.ident;
    record.line = text;
    record.mode = plain;

    // Each form's pattern is tried only when the piece holds the text that the form cannot
    // do without.
    if (text.contains(QLatin1Char('=')) && assignment_pattern().match(text).hasMatch()) {
        // The pattern allows no "=" in the name, so the first one is the assignment's: "x = a=b"
        // gives x the value "a=b".
        const int equals = text.indexOf(QLatin1Char('='));
        record.kind = record_kind::definition;
        record.command = scripting::cmd_id::make(scripting::variable_assignment);
        record.params.insert(text.left(equals).trimmed(), text.mid(equals + 1).trimmed());
        return {std::move(record), {}, {}};
    }
    const QRegularExpressionMatch alias =
        text.startsWith(QLatin1Char('%')) ? alias_pattern().match(text) : QRegularExpressionMatch();
    if (alias.hasMatch()) {
        record.kind = record_kind::definition;
        record.command = scripting::cmd_id::make(scripting::alias_definition);
        record.params.insert(alias.captured(1), alias.captured(2).trimmed());
        return {std::move(record), {}, {}};
    }
    if (find_substitution(text, 0)) {
        return parse_substitution(piece, text, aliases, depth);
    }
    if (text.startsWith(QLatin1String("if(")) && conditional_pattern().match(text).hasMatch()) {
        return parse_conditional(piece, text, aliases, depth);
    }
    return parse_command(piece, text, aliases);
}

cmd_processor::parse_result cmd_processor::parse_command(const queued_line& piece, const QString& text,
                                                         const QMap<QString, QString>& aliases)
{
    auto [params, words] = named_params(tokenize(text, ' ', parameter_markers()), true);
    if (words.isEmpty()) {
        return {};
    }
    QString command_word = words.takeFirst();
    // Only the lookup word loses its first character; the record's line is built from text and
    // keeps it.
    if (is_quiet_line(text)) {
        command_word.remove(0, 1);
    }
    if (command_word.startsWith(QLatin1Char('^'))) {
        command_record record;
        record.ident = piece.ident;
        record.kind = record_kind::output;
        // Taken from the text rather than from the words, so the spacing inside the output stays
        // as typed.
        record.line = text.mid(1).trimmed();
        return {std::move(record), {}, {}};
    }
    if (aliases.contains(command_word) && !expand_alias(aliases, command_word, words, 0)) {
        return {std::nullopt, tr("Processing limit reached (%1)").arg(tr("aliases")), piece.ident};
    }
    command_record record;
    const QString error = resolve_path(piece, text, command_word, words, params, record);
    if (!error.isEmpty()) {
        return {std::nullopt, error, piece.ident};
    }
    return {std::move(record), {}, {}};
}

// Walks the dotted command word down the command tree and fills out. An empty return means
// success; on an error out is left untouched.
QString cmd_processor::resolve_path(const queued_line& piece, const QString& text, const QString& command_word,
                                    QStringList args, const param_list& params, command_record& out)
{
    const QStringList path = command_word.split(QLatin1Char('.'), Qt::SkipEmptyParts, Qt::CaseSensitive);
    // A command word with no path word at all ("@" alone, ".") names no command.
    if (path.isEmpty()) {
        return tr("Unknown command: %1").arg(command_word);
    }
    // The level pointer and the iterators point into what this object gives access to, so it has
    // to live through the whole walk.
    scripting::cmddb::read_access access;
    const scripting::cmddb::tree_level* level = &access.tree();
    scripting::cmd_id id;
    for (int i = 0; i < path.size(); ++i) {
        const QString& word = path.at(i);
        // Words before the "?" have already been found in the tree at this point; "a.b.?" asks for
        // help with the arguments a and b.
        if (word == QLatin1String("?")) {
            out.ident = piece.ident;
            out.kind = record_kind::help;
            out.line = text;
            out.command = scripting::cmd_id::make(scripting::help_request);
            out.args = path.mid(0, i);
            return {};
        }
        auto it = level->constFind(word);
        // An entry under the empty key takes any word that has no entry of its own; an exact match
        // wins.
        if (it == level->constEnd()) {
            it = level->constFind(QString());
        }
        if (it == level->constEnd()) {
            return i == 0 ? tr("Unknown command: %1").arg(command_word)
                          : tr("Unknown subcommand for %1: %2").arg(path.at(0), word);
        }
        id = it->id;
        level = &it->children;
        if (id != scripting::cmd_id()) {
            const int path_args = access.commands().value(id).path_args;
            // Stops when the current word and those after it are just as many as the command takes
            // from its path. With path_args 2, "a.x.y" stops at x, and x and y become arguments.
            if (path_args > 0 && path.size() - i == path_args) {
                break;
            }
        }
        if (i == path.size() - 1 && id == scripting::cmd_id() && !level->isEmpty()) {
            return tr("Subcommand required for %1. Type %1.? to view available variants.").arg(command_word);
        }
    }
    const scripting::cmddb::command entry = access.commands().value(id);
    if (entry.path_args > 0) {
        // Path words go before the typed arguments and count towards min_args: with path_args 1,
        // "a.x 5" has the arguments x and 5.
        args = path.mid(qMax(0, path.size() - entry.path_args)) + args;
    }
    if (args.size() < entry.min_args) {
        QStringList labels;
        // Starts at the first missing parameter, so the message lists only what is still to be
        // given, with optional ones in brackets.
        for (int i = args.size(); i < entry.params.size(); ++i) {
            const scripting::cmddb::param& p = entry.params.at(i);
            const QString label = scripting::cmddb::label_of(p.kind);
            labels.append(p.required ? label : QStringLiteral("[%1]").arg(label));
        }
        return tr("Not enough arguments. Expected: %1").arg(labels.join(QStringLiteral(", ")));
    }
    out.ident = piece.ident;
    out.kind = record_kind::command;
    out.line = text;
    out.command = id;
    out.args = args;
    out.params = params;
    out.mode = plain;
    return {};
}

cmd_processor::parse_result cmd_processor::parse_conditional(const queued_line& piece, const QString& text,
                                                             const QMap<QString, QString>& aliases, int depth)
{
    if (depth > max_block_depth) {
        return {std::nullopt, tr("Processing limit reached (%1)").arg(tr("conditionals")), piece.ident};
    }
    const QRegularExpressionMatch match = conditional_pattern().match(text);
    command_record record;
    record.ident = piece.ident;
    record.kind = record_kind::block;
    record.line = text;
    record.mode = conditional;
    // The order matters: execute_conditional() reads block 0 as the condition, 1 as the list for
    // success and 2 as the one for failure. "if(a) then(b)" leaves two blocks, and a failed
    // condition then runs nothing.
    for (int capture = 1; capture <= 3; ++capture) {
        const QString part = match.captured(capture);
        if (part.isEmpty()) {
            continue;
        }
        QList<command_record> list;
        for (const queued_line& inner : split_line({QUuid::createUuid(), part})) {
            parse_result parsed = parse(inner, aliases, depth + 1);
            if (!parsed.record) {
                return {std::nullopt, parsed.error, parsed.error_ident};
            }
            list.append(std::move(*parsed.record));
        }
        record.blocks.append(list);
    }
    if (record.blocks.isEmpty()) {
        return {};
    }
    return {std::move(record), {}, {}};
}

// Parses the commands in the $(...) first, then the piece around them. "say $(a) $(b)" gives the
// blocks a and b and the target "say -//0//- -//1//-". execute_substitution() runs the blocks in
// turn, then puts the target in the record's place with the results for its markers.
cmd_processor::parse_result cmd_processor::parse_substitution(const queued_line& piece, const QString& text,
                                                              const QMap<QString, QString>& aliases, int depth)
{
    // The working text is the piece with each $(...) replaced by its marker, built in one pass.
    QString working;
    QList<QList<command_record>> lists;
    int from = 0;
    while (const std::optional<substitution_match> match = find_substitution(text, from)) {
        parse_result inner = parse({QUuid::createUuid(), match->inner(text).toString()}, aliases, depth + 1);
        if (!inner.record) {
            return inner;
        }
        working += text.midRef(from, match->start - from);
        // Numbered before the append, so the marker holds the index its list is about to get.
        working += marker(lists.size());
        lists.append(QList<command_record>{std::move(*inner.record)});
        from = match->end;
    }
    working += text.midRef(from);
    // No complete $(...) is left in the working text, so this call does not come back here; the
    // depth stays the same because it is still the same piece.
    parse_result parsed = parse({piece.ident, working}, aliases, depth);
    if (!parsed.record) {
        return parsed;
    }
    std::optional<command_record>& target = parsed.record;
    // A command has its markers in args and params too, so its line can show the text as typed. An
    // output record has its text in the line alone and must keep the markers there for
    // fill_markers().
    if (target->kind == record_kind::command) {
        target->line = text;
    }
    // Copied before the target is moved from below, so the block keeps the piece's ident and
    // command.
    command_record record = *target;
    record.kind = record_kind::block;
    record.mode = substitution;
    record.line = text;
    record.blocks = lists;
    record.target = {std::move(*target)};
    return {std::move(record), {}, {}};
}
