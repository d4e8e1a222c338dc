// Feeds arbitrary lines to the command language's parser and to the resolution of references in
// the parsed commands, with aliases, variables and a handler like the core's defined, some of
// them endless cycles, so that every limit of expansion and resolution is reached. Parser and
// resolution are called directly: no processor, no thread.
#include "scripting/cmd_processor.h"
#include "scripting/cmddb.h"

#include <cstddef>
#include <cstdint>

namespace {

// An alias that names itself has no last expansion, so only the parser's own limit can stop it.
// The entry a leads through b to a print whose ${v} enters the variable cycle in handlers().
const QMap<QString, QString>& aliases()
{
    static const QMap<QString, QString> table = {
        {QStringLiteral("loop"), QStringLiteral("loop")},           {QStringLiteral("a"), QStringLiteral("b x")},
        {QStringLiteral("b"), QStringLiteral("print --p=1 ${v}")},  {QStringLiteral("h"), QStringLiteral("devices.?")},
        {QStringLiteral("s"), QStringLiteral("settings.get.port")},
    };
    return table;
}

const QList<cmd_processor::compiled_handler>& handlers()
{
    static const QList<cmd_processor::compiled_handler> list = [] {
        scripting::cmddb::build();
        // v and w name each other and never settle. m grows as well as repeats: each pass leaves
        // ten ${x} and another ${m}, so one argument can use up lookups quickly.
        static const QMap<QString, QString> variables = {
            {QStringLiteral("v"), QStringLiteral("${w}")},
            {QStringLiteral("w"), QStringLiteral("${v}")},
            {QStringLiteral("x"), QStringLiteral("plain $(print y)")},
            {QStringLiteral("m"), QStringLiteral("${x}${x}${x}${x}${x}${x}${x}${x}${x}${x}${m}")},
        };
        return QList<cmd_processor::compiled_handler>{
            cmd_processor::compile({QStringLiteral("\\$\\{(\\w+)\\}"), QString(),
                                    [](const QStringList& words) {
                                        const auto it = variables.constFind(words.value(0));
                                        // An unknown name gives the default response, while a
                                        // known one gives true with its text, which may hold
                                        // further references.
                                        return it == variables.constEnd() ? cmd_processor::var_handler_resp{}
                                                                          : cmd_processor::var_handler_resp{true, *it};
                                    }}),
            cmd_processor::compile({QStringLiteral("\\$\\{\\$([\\w|\\/]+)\\}"), QStringLiteral("\\/"),
                                    [](const QStringList& words) {
                                        // The answer has the form of a reference again: words a
                                        // and b give ${$a|b}${x}, and the pattern's character
                                        // class admits the bar, so it can match once more. A
                                        // single word is answered with false.
                                        return cmd_processor::var_handler_resp{words.size() > 1,
                                                                               QStringLiteral("${$") +
                                                                                   words.join(QStringLiteral("|")) +
                                                                                   QStringLiteral("}${x}")};
                                    }}),
        };
    }();
    return list;
}

void resolve_all(const cmd_processor::command_record& record)
{
    // One state serves all arguments and parameters of this record, so its lookups add up across
    // them. Nested records start from zero in their own call.
    cmd_processor::resolution state;
    for (const QString& arg : record.args) {
        cmd_processor::resolve(arg, handlers(), 0, state);
    }
    for (const QString& value : record.params) {
        cmd_processor::resolve(value, handlers(), 0, state);
    }
    // Reaching the limit exactly is allowed; only going past it traps. The resolved texts are not
    // examined.
    if (state.lookups > cmd_processor::max_lookups_per_command) {
        __builtin_trap();
    }
    for (const auto& list : record.blocks) {
        for (const auto& inner : list) {
            resolve_all(inner);
        }
    }
    for (const auto& target : record.target) {
        // The target is const here, so its markers are filled in a copy, after that copy has been
        // resolved with the markers still in place.
        cmd_processor::command_record filled = target;
        resolve_all(filled);
        cmd_processor::fill_markers(filled, {QStringLiteral("r0"), QStringLiteral("-//0//-")});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Called for its side effect: the first call runs cmddb::build(), which would otherwise happen
    // only in resolve_all, after the first piece was parsed.
    handlers();
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const auto& piece : cmd_processor::split_line({QUuid::createUuid(), line})) {
        const cmd_processor::parse_result parsed = cmd_processor::parse(piece, aliases(), 0);
        // A record and an error text exclude each other. A piece that yields no record is skipped,
        // with or without an error.
        if (parsed.record && !parsed.error.isEmpty()) {
            __builtin_trap();
        }
        if (!parsed.record) {
            continue;
        }
        // A record of block kind must hold at least one block.
        if (parsed.record->kind == cmd_processor::record_kind::block && parsed.record->blocks.isEmpty()) {
            __builtin_trap();
        }
        resolve_all(*parsed.record);
    }
    return 0;
}
