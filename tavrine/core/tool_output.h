// What commands, menus and the window's slots show the user and switch in the program: the
// windows (when there are any), the service client, the interface language and the settings
// taken up anew. The core implements it; the log is log_sink.h. GUI thread.
#pragma once

#include <QString>

class front_end;

class tool_output {
public:
    virtual bool is_window_mode() const = 0;
    // The front end; null in batch mode.
    virtual front_end* windows() const = 0;
    // cause: see client::set_disabled.
    virtual void set_client_disabled(bool disabled, const QString& cause = QString()) = 0;
    // Installs the translators, then retranslates the command table's help texts and hands the
    // language to the loaded plug-ins.
    virtual void set_language(const QString& locale) = 0;
    // The settings changed: the script toolbar and the flows take them up.
    virtual void apply_settings() = 0;

protected:
    ~tool_output() = default;
};
