// Feeds arbitrary lines to the command language's parser and to the resolution of references in
// the parsed commands, with aliases, variables and a handler like the core's defined, some of
// them endless cycles, so that every limit of expansion and resolution is reached.
#include "scripting/cmd_processor.h"
#include "scripting/cmddb.h"

#include <QThread>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

cmd_processor& processor()
{
    static cmd_processor* instance = [] {
        scripting::cmddb::build();
        auto* p = new cmd_processor();
        // Resolution reports would pile up in the command queue, which nothing runs here.
        p->enqueue(QUuid::createUuid(), QStringLiteral("echo off"));
        while (p->echo_enabled()) {
            QThread::msleep(1);
        }
        p->define_alias(QStringLiteral("loop"), QStringLiteral("loop"));
        p->define_alias(QStringLiteral("a"), QStringLiteral("b x"));
        p->define_alias(QStringLiteral("b"), QStringLiteral("print --p=1 ${v}"));
        p->define_alias(QStringLiteral("h"), QStringLiteral("devices.?"));
        p->define_alias(QStringLiteral("s"), QStringLiteral("settings.get.port"));
        p->set_variable(QStringLiteral("v"), QStringLiteral("${w}"));
        p->set_variable(QStringLiteral("w"), QStringLiteral("${v}"));
        p->set_variable(QStringLiteral("x"), QStringLiteral("plain $(print y)"));
        p->set_variable(QStringLiteral("m"), QStringLiteral("${x}${x}${x}${x}${x}${x}${x}${x}${x}${x}${m}"));
        p->register_var_handler({QStringLiteral("\\$\\{\\$([\\w|\\/]+)\\}"), QStringLiteral("\\/"),
                                 [](const QStringList& words) {
                                     return cmd_processor::var_handler_resp{
                                         words.size() > 1, QStringLiteral("${$") + words.join(QStringLiteral("|")) +
                                                               QStringLiteral("}${x}")};
                                 }});
        return p;
    }();
    return *instance;
}

void resolve_all(cmd_processor& p, const cmd_processor::command_record& record)
{
    cmd_processor::resolution state;
    for (const QString& arg : record.args) {
        p.resolve(arg, 0, state);
    }
    for (const QString& value : record.params) {
        p.resolve(value, 0, state);
    }
    if (state.lookups > cmd_processor::max_lookups_per_command) {
        __builtin_trap();
    }
    for (const auto& list : record.blocks) {
        for (const auto& inner : list) {
            resolve_all(p, inner);
        }
    }
    for (const auto& target : record.target) {
        cmd_processor::command_record filled = target;
        resolve_all(p, filled);
        cmd_processor::fill_markers(filled, {QStringLiteral("r0"), QStringLiteral("-//0//-")});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    cmd_processor& p = processor();
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const auto& piece : cmd_processor::split_line({QUuid::createUuid(), line})) {
        const auto record = p.parse(piece, 0);
        if (!record) {
            continue;
        }
        if (record->kind == cmd_processor::record_kind::block && record->blocks.isEmpty()) {
            __builtin_trap();
        }
        resolve_all(p, *record);
    }
    return 0;
}
