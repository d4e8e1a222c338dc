// Test helper: a core in batch mode (or in window mode over a stand-in front end) whose command
// lines run through the real command processor, with the console lines collected.
#pragma once

#include "core/command_executor.h"
#include "core_fixture.h"
#include "scripting/cmd_processor.h"

using test_support::wait_until;

class commands_test : public test_support::core_fixture {
protected:
    void start(int devices = 0, bool with_service = false, front_end* windows = nullptr)
    {
        if (devices > 0) {
            ASSERT_TRUE(devsim.start_random(devices, quick)) << devsim.error().toStdString();
        }
        if (with_service) {
            ASSERT_TRUE(start_service());
        }
        make_core(!with_service, true, {}, windows);
        QObject::connect(&c->commands(), &command_executor::console_output, &view,
                         [this](const QString& html) { console.append(html); });
        QObject::connect(&c->commands().processor(), &cmd_processor::queue_stopped, &view, [this] { ++stopped; });
    }

    // Runs each line as typed in the console and waits until the processor is idle again.
    void run(const QStringList& lines)
    {
        for (const QString& l : lines) {
            const int before = stopped;
            c->commands().execute_input_line(QUuid::createUuid(), scripting::script_type::command_language, l);
            ASSERT_TRUE(wait_until([&] { return stopped > before; }, 60000)) << l.toStdString();
        }
    }

    cmd_processor::result last() { return c->commands().processor().last_result(); }

    // The console lines as a terminal shows them.
    QStringList plain() const
    {
        QStringList out;
        for (const QString& html : console)
            out.append(command_executor::plain_text(html));
        return out;
    }

    QStringList console;
    int stopped = 0;
};
