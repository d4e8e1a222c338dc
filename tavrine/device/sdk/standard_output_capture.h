// Takes what is printed to standard output during one call into a library, so that the
// library's own notes can go to the session log and the tool's output keeps its one line form.
// One capture at a time in the process, made and finished by one thread at a time (finish may
// come from another thread than the one that made it); other threads may write to standard
// output meanwhile through the C library's stream: finish puts their lines back on standard
// output ahead of anything they write after it.
#pragma once

#include <QStringList>

#include <functional>

namespace sdk {

class standard_output_capture {
public:
    // Flushes standard output, then points its descriptor at a private file in memory. Without
    // one (no descriptor left), nothing is captured and finish returns nothing.
    standard_output_capture();
    ~standard_output_capture();

    standard_output_capture(const standard_output_capture&) = delete;
    standard_output_capture& operator=(const standard_output_capture&) = delete;

    // Points standard output back where it was. The lines printed meanwhile that are standard
    // output's own (own_line) go there first, in the order printed, with no later write of another
    // thread between them and what came before the capture; the others are returned, without
    // their line ends. Once only.
    QStringList finish(const std::function<bool(const QString&)>& own_line);

private:
    int saved_ = -1;  // standard output as it was
    int file_ = -1;  // where it points meanwhile
};

}  // namespace sdk
